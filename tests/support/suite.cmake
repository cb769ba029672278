# Helpers shared by several test programs: a private session bus with a
# stand-in notification server on it.
add_library(kavro_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/notification_server.cpp)
target_include_directories(kavro_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_test_support PUBLIC kavro_platform_desktop)
foreach(user kavro_shell_tests kavro_watch_tests)
  if(TARGET ${user})
    target_link_libraries(${user} PRIVATE kavro_test_support)
  endif()
endforeach()

# The X server wrapper of the desktop entries: side by side, each its own.
add_test(NAME support.xserver
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/xserver_test.sh ${CMAKE_CURRENT_LIST_DIR}/xserver.py)
set_tests_properties(support.xserver PROPERTIES LABELS desktop TIMEOUT 120 PROCESSORS 2)
