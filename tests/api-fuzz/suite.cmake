# The service replies' fuzz target, built with clang's libFuzzer apart from
# the main build and run for a short while.
add_test(NAME api.replies_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-fuzz.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/api-fuzz 20 ${KAVRO_GEN_DIR})
set_tests_properties(api.replies_fuzz PROPERTIES LABELS fuzz TIMEOUT 300)
