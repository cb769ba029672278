# The pages of web/ in Debian's Chromium (playwright-core from npm, installed
# into tests/pages/node_modules by `make test-deps`): one test per file.
set(pages_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB page_tests CONFIGURE_DEPENDS ${pages_dir}/*.test.js)
foreach(file ${page_tests})
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME pages.${name}
    COMMAND node --test --test-reporter=spec ${file}
    WORKING_DIRECTORY ${pages_dir})
  set_tests_properties(pages.${name} PROPERTIES LABELS pages TIMEOUT 120)
endforeach()
