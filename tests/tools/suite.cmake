# The build-time tools: the HTML re-serialiser of the embedded pages.
add_executable(kavro_tools_tests ${CMAKE_CURRENT_LIST_DIR}/html_normalize_test.cpp)
target_link_libraries(kavro_tools_tests PRIVATE kavro_tool_html GTest::gtest GTest::gtest_main)
target_compile_definitions(kavro_tools_tests PRIVATE KAVRO_WEB_DIR="${PROJECT_SOURCE_DIR}/web")
kavro_unit_entries(kavro_tools_tests)
kavro_unit_program(kavro_tools_tests)
