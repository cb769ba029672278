# The whole client end to end: the program as released, built a second
# time with the service at a loopback address and a test authority made at
# build time, run as the desktop user under Xvfb with a private session
# bus (a tray host, a notification server and the accessibility bus on it)
# inside the system test bed, against the fake service and NetworkManager.
include(${CMAKE_CURRENT_LIST_DIR}/../testbed/bed.cmake)

set(KAVRO_E2E_PORT 18445)
# The IP watch's wait between cycles in the end-to-end build (the
# program's own is 30 s); e2e_test.py's IP_WATCH_WAIT says the same.
set(KAVRO_E2E_IP_WATCH_SECONDS 3)
set(e2e_pki ${CMAKE_CURRENT_BINARY_DIR}/e2e-pki)
add_custom_command(OUTPUT ${e2e_pki}/road_ca.cpp ${e2e_pki}/ca.pem ${e2e_pki}/server.pem ${e2e_pki}/server.key
  COMMAND ${CMAKE_COMMAND} -DDIR=${e2e_pki} -P ${CMAKE_CURRENT_SOURCE_DIR}/road/make_pki.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/road/make_pki.cmake
  COMMENT "Making the end-to-end run's service authority")

add_executable(kavro_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e_program.cpp ${e2e_pki}/road_ca.cpp)
target_link_libraries(kavro_e2e PRIVATE kavro_app)
target_compile_definitions(kavro_e2e PRIVATE KAVRO_E2E_SERVICE_URL="https://127.0.0.1:${KAVRO_E2E_PORT}"
  KAVRO_E2E_IP_WATCH_SECONDS=${KAVRO_E2E_IP_WATCH_SECONDS})
add_dependencies(kavro_e2e kavro_fake_service)

# Screenshots of the windows land in e2e-shots/ of this build folder.
kavro_bed_test(e2e.client nm BED --polkit desktop TIMEOUT 600 PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
    --program $<TARGET_FILE:kavro_e2e> --service $<TARGET_FILE:kavro_fake_service>
    --pki ${e2e_pki} --port ${KAVRO_E2E_PORT} --shots ${CMAKE_CURRENT_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e.client PROPERTIES LABELS "e2e;system;desktop")
