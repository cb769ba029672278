# The parsers' fuzz target, built with clang's libFuzzer apart from the
# main build and run for a short while.
add_test(NAME dns.parsers_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-fuzz.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/dns-fuzz 20)
set_tests_properties(dns.parsers_fuzz PROPERTIES LABELS fuzz TIMEOUT 240)
