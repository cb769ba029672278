# The desktop run: the real program and a test build of its run loop under
# a virtual X server with a private session bus, each in a network
# namespace of its own (the release program would look up the service's
# placeholder host and probe its built-in relays).
set(desktop_dir ${CMAKE_CURRENT_LIST_DIR})
kavro_embed_assets(kavro_desktop_test_assets TEST_ASSET_TABLE ${desktop_dir}/web
  index.html tray.html js/checks.js js/tray.js style.css)
add_executable(kavro_desktop_app ${desktop_dir}/test_app.cpp)
target_include_directories(kavro_desktop_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_desktop_app PRIVATE kavro_app kavro_desktop_test_assets)
kavro_use_pch(kavro_desktop_app base)

foreach(scenario program channel crash ending nobus)
  add_test(NAME desktop.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_dir}/desktop_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_desktop_app>)
  set_tests_properties(desktop.${scenario} PROPERTIES LABELS desktop TIMEOUT 300
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()

# The tray icon, its menu and quitting, with a stand-in for the desktop's
# tray on the private session bus.
foreach(scenario menu signals notray connected unregistered snapshot)
  add_test(NAME desktop.tray.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_dir}/tray_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_desktop_app>)
  set_tests_properties(desktop.tray.${scenario} PROPERTIES LABELS desktop TIMEOUT 180
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()
