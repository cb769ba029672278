# The command tests use the fake service and write the page tests'
# fixtures (see app_state_view_test.cpp).
if(TARGET kavro_app_tests)
  target_link_libraries(kavro_app_tests PRIVATE kavro_fake_service_lib)
  target_compile_definitions(kavro_app_tests PRIVATE
    KAVRO_PAGE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/program/pages/fixtures")
endif()

include(${PROJECT_SOURCE_DIR}/bench/app_snapshot/bench.cmake)
include(${PROJECT_SOURCE_DIR}/bench/wide_reply/bench.cmake)
