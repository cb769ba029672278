# Helpers shared by several test programs: a private session bus with a
# stand-in notification server on it.
add_library(kavro_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/notification_server.cpp)
target_include_directories(kavro_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_test_support PUBLIC kavro_platform_desktop)
foreach(user kavro_platform_desktop_tests kavro_watch_tests)
  if(TARGET ${user})
    target_link_libraries(${user} PRIVATE kavro_test_support)
  endif()
endforeach()

# The fake service: a library for in-process tests and a program of its
# own for the whole-program runs.
set(_fake_dir ${CMAKE_CURRENT_LIST_DIR}/fake_service)
find_package(OpenSSL REQUIRED)
add_library(kavro_fake_service_lib STATIC ${_fake_dir}/fake_service.cpp ${_fake_dir}/fake_relay.cpp ${_fake_dir}/listener.cpp
  ${_fake_dir}/test_pki.cpp ${_fake_dir}/presets.cpp)
target_include_directories(kavro_fake_service_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_fake_service_lib PUBLIC kavro_asio OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

add_executable(kavro_fake_service ${_fake_dir}/fake_service_main.cpp)
target_link_libraries(kavro_fake_service PRIVATE kavro_fake_service_lib nlohmann_json::nlohmann_json)

# The X server wrapper of the desktop entries: side by side, each its own.
add_test(NAME helpers.xserver
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/xserver_test.sh ${CMAKE_CURRENT_LIST_DIR}/xserver.py)
set_tests_properties(helpers.xserver PROPERTIES LABELS desktop TIMEOUT 120 PROCESSORS 2)

# The system test bed's own checks.
kavro_suite(helpers/bed)
