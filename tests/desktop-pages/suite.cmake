# The pages in the real client's engine, read and driven through the
# accessibility bus as a screen reader would, with screenshots to look at:
# the real program (main), and the tray pop-up through a test build of the
# program's run loop that can show it (tray).
set(desktop_pages_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(kavro_pages_app ${desktop_pages_dir}/pages_app.cpp)
target_include_directories(kavro_pages_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_pages_app PRIVATE kavro_app)

foreach(scenario main tray)
  add_test(NAME desktop.pages.${scenario}
    COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24"
      /usr/bin/python3 ${desktop_pages_dir}/pages_desktop_test.py ${scenario}
      --kavro $<TARGET_FILE:kavro> --app $<TARGET_FILE:kavro_pages_app>)
  set_tests_properties(desktop.pages.${scenario} PROPERTIES LABELS desktop TIMEOUT 180
    RESOURCE_LOCK xvfb)
endforeach()
