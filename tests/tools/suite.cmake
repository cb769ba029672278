# The build-time tools: the HTML re-serialiser of the embedded pages.
add_executable(kavro_tools_tests ${CMAKE_CURRENT_LIST_DIR}/html_normalize_test.cpp)
target_link_libraries(kavro_tools_tests PRIVATE kavro_tool_html GTest::gtest GTest::gtest_main)
target_compile_definitions(kavro_tools_tests PRIVATE KAVRO_WEB_DIR="${PROJECT_SOURCE_DIR}/web")
kavro_unit_entries(kavro_tools_tests tools)
kavro_unit_program(kavro_tools_tests)

# The layering's rule table: a link beside or above a library is refused.
add_test(NAME tools.link_rules
  COMMAND ${CMAKE_COMMAND} -DRULES=${PROJECT_SOURCE_DIR}/cmake/LinkRules.cmake
          -P ${CMAKE_CURRENT_LIST_DIR}/link_rules_test.cmake)
set_tests_properties(tools.link_rules PROPERTIES LABELS unit)

# The asset tool joins a script from its parts byte for byte.
add_test(NAME tools.embed_joined
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:kavro_embed_assets> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/embed_joined
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_joined_test.cmake)
set_tests_properties(tools.embed_joined PROPERTIES LABELS unit)

# A dropped result fails the build: the probe drops one of each result type
# and its build must stop on the first of them.
add_library(kavro_dropped_result_probe OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/dropped_result_probe.cpp)
target_link_libraries(kavro_dropped_result_probe PRIVATE kavro_api)
add_test(NAME tools.dropped_result
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target kavro_dropped_result_probe)
set_tests_properties(tools.dropped_result PROPERTIES LABELS unit
  PASS_REGULAR_EXPRESSION "error: ignoring returned value of type")
