# The formatter's check and one linter per language, each over every file
# of its language that git lists (scripts/format.sh, scripts/lint.sh; the
# tools from scripts/packages-test-lint.txt, ESLint from tests/program/pages' npm
# packages); the C++ one is the analyser cppcheck, over the program's own
# sources, on every core.
add_test(NAME lint.cpp_format COMMAND ${PROJECT_SOURCE_DIR}/scripts/format.sh --check)
foreach(language js python shell cpp)
  add_test(NAME lint.${language} COMMAND ${PROJECT_SOURCE_DIR}/scripts/lint.sh ${language})
endforeach()
set_tests_properties(lint.cpp_format lint.js lint.python lint.shell lint.cpp PROPERTIES LABELS lint)
set_tests_properties(lint.cpp PROPERTIES PROCESSORS 4)
