# Root certificates of the HTTPS client: Debian's bundle, read at build
# time and compiled into the program as a byte array.  The client trusts
# nothing else.
set(KAVRO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM bundle compiled into the program as its only root certificates")
if(NOT EXISTS ${KAVRO_CA_BUNDLE})
  message(FATAL_ERROR "root certificate bundle ${KAVRO_CA_BUNDLE} not found (package ca-certificates)")
endif()
set(KAVRO_CA_SOURCE ${KAVRO_GEN_DIR}/kavro/http_roots.cpp)
add_custom_command(
  OUTPUT ${KAVRO_CA_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${KAVRO_CA_BUNDLE} -DOUT=${KAVRO_CA_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/http_embed.cmake
  DEPENDS ${KAVRO_CA_BUNDLE} ${CMAKE_CURRENT_LIST_DIR}/http_embed.cmake
  COMMENT "Embedding root certificates from ${KAVRO_CA_BUNDLE}"
  VERBATIM)
target_sources(kavro_platform_http PRIVATE ${KAVRO_CA_SOURCE})
