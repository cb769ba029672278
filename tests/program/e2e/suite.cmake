# The whole client end to end: the test program with the program's own
# pages, commands and setup (the Linux DNS backend, every background task),
# the service at a loopback address trusted through the test authority and
# a short IP watch wait, run as the desktop user under Xvfb with a private
# session bus (a tray host, a notification server and the accessibility
# bus on it) inside the system test bed, against the fake service and
# NetworkManager.
set(KAVRO_E2E_PORT 18445)
# The IP watch's wait between cycles in the end-to-end run (the program's
# own is 30 s), so that the run sees several cycles within seconds.
set(KAVRO_E2E_IP_WATCH_SECONDS 3)

# Screenshots of the windows land in e2e-shots/ of this build folder.
kavro_bed_test(program.e2e.client nm BED --polkit desktop TIMEOUT 600 PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
    --program $<TARGET_FILE:kavro_test_program> --service $<TARGET_FILE:kavro_fake_service>
    --pki ${KAVRO_TEST_PKI} --port ${KAVRO_E2E_PORT} --ip-watch-wait ${KAVRO_E2E_IP_WATCH_SECONDS}
    --shots ${CMAKE_CURRENT_BINARY_DIR}/e2e-shots)
set_tests_properties(program.e2e.client PROPERTIES LABELS "e2e;system;desktop")
