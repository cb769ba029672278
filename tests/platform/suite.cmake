# The platform's tests are in a folder for each of its libraries (base/,
# http/, desktop/): a test left beside them would be built by none.
file(GLOB stray CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(stray)
  message(FATAL_ERROR "tests/platform: ${stray} in none of the platform's test programs: move each into base/, "
    "http/ or desktop/")
endif()
# The HTTPS client's tests run against the fake service (tests/helpers);
# the window framework under a virtual X server.
if(TARGET kavro_platform_http_tests)
  target_link_libraries(kavro_platform_http_tests PRIVATE kavro_fake_service_lib)
endif()
kavro_suite(platform/desktop/windows)
