# The README's first command on a machine with the client's own packages
# only: make run's configure and build with every file of the tests'
# packages hidden in a private mount namespace (root; skips without it,
# fails so with CI=true).  A build of the client of its own, in
# make-run-build/ of this folder.  `make test` runs it after the main pass
# (the test preset make-run), beside the sanitizer builds and passes.
cmake_host_system_information(RESULT make_run_jobs QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME program.make-run.without_test_packages
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/client_alone.py --source ${PROJECT_SOURCE_DIR}
          --build ${CMAKE_CURRENT_BINARY_DIR}/make-run-build --jobs ${make_run_jobs})
set_tests_properties(program.make-run.without_test_packages PROPERTIES LABELS system TIMEOUT 3600
  PROCESSORS ${make_run_jobs} COST 300 SKIP_RETURN_CODE 77)
