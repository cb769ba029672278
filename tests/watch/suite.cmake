# The watchers' tests run the IP watch with the program's own adapter
# (registration check, 401 handling) against the fake service.
if(TARGET kavro_watch_tests)
  target_link_libraries(kavro_watch_tests PRIVATE kavro_app kavro_fake_service_lib)
endif()
