# The desktop run: the real program and the test program (the desktop
# test's pages, the test commands, no state until a page registers it)
# under a virtual X server with a private session bus, each in a network
# namespace of its own (the release program would look up the service's
# placeholder host and probe its built-in relays).
set(desktop_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(scenario program channel crash launch fatal ending display nobus)
  add_test(NAME program.desktop.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_dir}/desktop_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_test_program>)
  set_tests_properties(program.desktop.${scenario} PROPERTIES LABELS desktop TIMEOUT 300
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()
# Five instances in a row, each starting and ending, and launches that wait
# for them: more than the others on a busy machine.
set_tests_properties(program.desktop.ending PROPERTIES TIMEOUT 600)
# A fatal error logged off the main thread: also by the sanitizer build,
# which stops at a main-thread-only call made off the main thread.
set_tests_properties(program.desktop.fatal PROPERTIES LABELS "desktop;asan-desktop"
  ENVIRONMENT "NO_AT_BRIDGE=1;ASAN_OPTIONS=detect_leaks=0")

# The tray icon, its menu and quitting, with a stand-in for the desktop's
# tray on the private session bus.
foreach(scenario menu signals notray connected unregistered snapshot)
  add_test(NAME program.desktop.tray.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_dir}/tray_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_test_program>)
  set_tests_properties(program.desktop.tray.${scenario} PROPERTIES LABELS desktop TIMEOUT 180
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()

# The benchmarks' way in: xvfb-run (which waits for its X server's ready
# signal) straight inside the private network, then a session bus; no X
# lock file left in the machine's /tmp once the namespace has ended.
add_test(NAME program.desktop.private_net.xvfb_run
  COMMAND ${desktop_dir}/private_net_xvfb_run.sh ${KAVRO_PRIVATE_NET})
set_tests_properties(program.desktop.private_net.xvfb_run PROPERTIES LABELS desktop TIMEOUT 120)

# Commands the service answers 15 to 20 s late, in bursts with the page
# channel idle between them, from the desktop test's pages and from the
# program's; also run by the sanitizer build.  The fake service's fixed
# port meets no other program in the entry's own network namespace.
foreach(scenario channel program)
  add_test(NAME program.desktop.slow.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_dir}/slow_commands_test.py ${scenario}
      --app $<TARGET_FILE:kavro_test_program> --service $<TARGET_FILE:kavro_fake_service>
      --pki ${KAVRO_TEST_PKI} --port 18445)
  # The toolkit's and the engine's caches live until the process ends: no
  # leak report at exit under the sanitizers.
  set_tests_properties(program.desktop.slow.${scenario} PROPERTIES LABELS "desktop;asan-desktop" TIMEOUT 900
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1;ASAN_OPTIONS=detect_leaks=0")
endforeach()
