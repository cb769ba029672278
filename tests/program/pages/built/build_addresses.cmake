# A build configured with other service addresses than the defaults: its
# pages, as its asset table serves them, carry those addresses
# (served_addresses.js); an address the pages could not use stops the
# configure.  Configures the tree in WORK without the tests and builds only
# the pages' asset table.
#
#   cmake -DSOURCE=<tree> -DWORK=<folder> -DGENERATOR=<generator>
#         [-DLAUNCHER=<compiler launcher>] -P build_addresses.cmake
set(panel "https://panel.other.test")
set(site "https://www.other.test/fa")

file(REMOVE_RECURSE ${WORK})
set(launch)
if(LAUNCHER)
  set(launch -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()

# A slash at the end would double in the pages' links.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/refused -G ${GENERATOR} -DKAVRO_BUILD_TESTS=OFF
                        -DKAVRO_PANEL_URL=${panel}/ -DKAVRO_SITE_URL=${site}
  RESULT_VARIABLE refused_rc OUTPUT_VARIABLE refused_out ERROR_VARIABLE refused_err)
if(refused_rc EQUAL 0 OR NOT refused_err MATCHES "KAVRO_PANEL_URL is \"${panel}/\"")
  message(FATAL_ERROR "a panel address ending in a slash was not refused (${refused_rc}): ${refused_err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR} -DKAVRO_BUILD_TESTS=OFF
                        -DKAVRO_PANEL_URL=${panel} -DKAVRO_SITE_URL=${site} ${launch}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure with other addresses failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target kavro_web_assets_source RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the asset table of that build was not made (${rc})")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env KAVRO_ASSET_SOURCE=${WORK}/build/generated/kavro_web_assets.cpp
                        KAVRO_PANEL_URL=${panel} KAVRO_SITE_URL=${site}
                        node --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/served_addresses.js
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the pages of that build do not carry its addresses")
endif()
file(REMOVE_RECURSE ${WORK})
