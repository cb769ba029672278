# The pages in the real client's engine, read and driven through the
# accessibility bus as a screen reader would, with screenshots to look at:
# the real program (main), and a test build of the program's run loop that
# can show the tray pop-up (tray) and talks to the fake service on
# loopback (signin).
set(desktop_pages_dir ${CMAKE_CURRENT_LIST_DIR})

# The test build's service: a fixed loopback address and an authority of
# its own, made once per build folder.
set(KAVRO_PAGES_SERVICE_PORT 18444)
set(pages_pki ${CMAKE_CURRENT_BINARY_DIR}/pages-pki)
add_custom_command(OUTPUT ${pages_pki}/road_ca.cpp ${pages_pki}/ca.pem ${pages_pki}/server.pem ${pages_pki}/server.key
  COMMAND ${CMAKE_COMMAND} -DDIR=${pages_pki} -P ${CMAKE_CURRENT_SOURCE_DIR}/road/make_pki.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/road/make_pki.cmake
  COMMENT "Making the page tests' service authority")

add_executable(kavro_pages_app ${desktop_pages_dir}/pages_app.cpp ${pages_pki}/road_ca.cpp)
target_include_directories(kavro_pages_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_pages_app PRIVATE kavro_app)
kavro_use_pch(kavro_pages_app base)
target_compile_definitions(kavro_pages_app PRIVATE
  KAVRO_PAGES_SERVICE_URL="https://127.0.0.1:${KAVRO_PAGES_SERVICE_PORT}")
add_dependencies(kavro_pages_app kavro_fake_service)

# Each in a network namespace of its own: the program's relay probe goes
# nowhere, and the service's fixed port meets no other program.
foreach(scenario main tray signin)
  add_test(NAME desktop.pages.${scenario}
    COMMAND ${KAVRO_PRIVATE_NET} dbus-run-session -- ${KAVRO_XSERVER} --namespaced
      /usr/bin/python3 ${desktop_pages_dir}/pages_desktop_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_pages_app>
      --service $<TARGET_FILE:kavro_fake_service> --pki ${pages_pki} --port ${KAVRO_PAGES_SERVICE_PORT})
  set_tests_properties(desktop.pages.${scenario} PROPERTIES LABELS desktop TIMEOUT 300
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS})
endforeach()
