# The maximal-reply benchmark's program (bench/wide_reply/run_bench.py runs
# it): the program as released, built like the end-to-end build with the
# service at a loopback address and a test authority made at build time,
# and with probes of the main window's stalls.  Included from the command
# tests' suite.  Build it with kavro_fake_service.
set(KAVRO_WIDE_REPLY_PORT 18447)
set(wide_reply_pki ${CMAKE_CURRENT_BINARY_DIR}/wide-reply-pki)
add_custom_command(OUTPUT ${wide_reply_pki}/test_authority.cpp ${wide_reply_pki}/ca.pem ${wide_reply_pki}/server.pem
                          ${wide_reply_pki}/server.key
  COMMAND ${CMAKE_COMMAND} -DDIR=${wide_reply_pki} -DBUILD=${CMAKE_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/tests/program/common/make_pki.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/program/common/make_pki.cmake
  COMMENT "Making the maximal-reply benchmark's service authority")

add_executable(kavro_wide_reply_bench ${CMAKE_CURRENT_LIST_DIR}/bench.cpp ${wide_reply_pki}/test_authority.cpp)
target_link_libraries(kavro_wide_reply_bench PRIVATE kavro_app)
target_compile_definitions(kavro_wide_reply_bench PRIVATE
  KAVRO_BENCH_SERVICE_URL="https://127.0.0.1:${KAVRO_WIDE_REPLY_PORT}")
