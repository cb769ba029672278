# The pages in the real client's engine, read and driven through the
# accessibility bus as a screen reader would, with screenshots to look at:
# the real program (main), and the test program with the program's pages
# and a DNS backend that only records, which can show the tray pop-up
# (tray) and talks to the fake service on loopback (signin).
set(desktop_pages_dir ${CMAKE_CURRENT_LIST_DIR})
set(KAVRO_PAGES_SERVICE_PORT 18444)

# Each in a network namespace of its own: the program's relay probe goes
# nowhere, and the service's fixed port meets no other program.
foreach(scenario main tray signin)
  add_test(NAME program.desktop-pages.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_pages_dir}/pages_desktop_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_test_program>
      --service $<TARGET_FILE:kavro_fake_service> --pki ${KAVRO_TEST_PKI} --port ${KAVRO_PAGES_SERVICE_PORT})
  # Every step reads the page's tree through the accessibility bus, call
  # by call: at four times the cores' load a run takes five times as long.
  set_tests_properties(program.desktop-pages.${scenario} PROPERTIES LABELS desktop TIMEOUT 600
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS})
endforeach()
