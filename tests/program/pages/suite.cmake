# The pages of web/ in Debian's Chromium (playwright-core from npm, installed
# into tests/program/pages/node_modules by `make page-deps`): one test per file,
# named after its path (tests/program/pages/mascot/motion.test.js: program.pages.mascot.motion).
set(pages_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE page_tests CONFIGURE_DEPENDS ${pages_dir}/*.test.js)
list(FILTER page_tests EXCLUDE REGEX "/node_modules/")
foreach(file ${page_tests})
  file(RELATIVE_PATH rel ${pages_dir} ${file})
  string(REGEX REPLACE "\\.test\\.js$" "" name ${rel})
  string(REPLACE "/" "." name ${name})
  add_test(NAME program.pages.${name}
    COMMAND node --test --test-reporter=spec ${file}
    WORKING_DIRECTORY ${pages_dir})
  set_tests_properties(program.pages.${name} PROPERTIES LABELS pages TIMEOUT 300
    PROCESSORS ${KAVRO_PAGES_PROCESSORS})
endforeach()

# A build configured with other service addresses: its served pages carry
# them (built/build_addresses.cmake).
add_test(NAME program.pages.build_addresses
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/build_addresses
          -DGENERATOR=${CMAKE_GENERATOR} -DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
          -P ${pages_dir}/built/build_addresses.cmake)
set_tests_properties(program.pages.build_addresses PROPERTIES LABELS pages TIMEOUT 600
  PROCESSORS ${KAVRO_PAGES_PROCESSORS})
