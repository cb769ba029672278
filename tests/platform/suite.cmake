# The HTTPS client's tests run against the fake service (tests/helpers);
# the window framework under a virtual X server.
if(TARGET kavro_platform_http_tests)
  target_link_libraries(kavro_platform_http_tests PRIVATE kavro_fake_service_lib)
endif()
kavro_suite(platform/desktop/windows)
