# The formatter's check and one linter per language, each over every file
# of its language that git lists (scripts/format.sh, scripts/lint.sh; the
# tools from scripts/packages-test-lint.txt, ESLint from tests/program/pages' npm
# packages).
add_test(NAME lint.cpp_format COMMAND ${PROJECT_SOURCE_DIR}/scripts/format.sh --check)
foreach(language js python shell)
  add_test(NAME lint.${language} COMMAND ${PROJECT_SOURCE_DIR}/scripts/lint.sh ${language})
endforeach()
set_tests_properties(lint.cpp_format lint.js lint.python lint.shell PROPERTIES LABELS lint)
