include_guard(GLOBAL)
# The window framework's own tests: real GTK windows and web views, so the
# program runs under a virtual X server with a private session bus.  A unit
# test all the same (fast, no outside service), also run under the
# sanitizers by `make asan`.
set(windows_dir ${CMAKE_CURRENT_LIST_DIR})
kavro_embed_assets(kavro_windows_test_assets WINDOWS_TEST_ASSETS ${windows_dir}/web page.html page.js)
add_executable(kavro_windows_tests ${windows_dir}/window_test.cpp)
target_include_directories(kavro_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_windows_tests PRIVATE kavro_platform_desktop kavro_windows_test_assets GTest::gtest)
kavro_use_pch(kavro_windows_tests test)
add_test(NAME platform.desktop.windows
  COMMAND dbus-run-session -- ${KAVRO_XSERVER} $<TARGET_FILE:kavro_windows_tests>)
# The application object and the toolkit's caches live until the process
# ends: no leak report at exit.
set_tests_properties(platform.desktop.windows PROPERTIES LABELS unit TIMEOUT 600
  PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  ENVIRONMENT "NO_AT_BRIDGE=1;ASAN_OPTIONS=detect_leaks=0")
kavro_unit_program(kavro_windows_tests)
