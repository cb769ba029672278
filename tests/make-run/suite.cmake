# The README's first command on a machine with the client's own packages
# only: make run's configure and build with every file of the tests'
# packages hidden in a private mount namespace (root; skips without it,
# fails so with CI=true).  A build of the client of its own, in
# make-run-build/ of this folder.
#
# The build runs on idle processor time only (SCHED_IDLE, or the lowest
# nice level where that is refused), as the sanitizer builds of `make test`
# do: it fills the cores the other entries leave idle while they wait on
# their programs and daemons, and takes none from them, so it counts as one
# processor.
execute_process(COMMAND chrt --idle 0 true RESULT_VARIABLE _idle_refused OUTPUT_QUIET ERROR_QUIET)
if(_idle_refused EQUAL 0)
  set(_idle chrt --idle 0)
else()
  set(_idle nice -n 19)
endif()
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME make_run.without_test_packages
  COMMAND ${_idle} /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/client_alone.py --source ${PROJECT_SOURCE_DIR}
          --build ${CMAKE_CURRENT_BINARY_DIR}/make-run-build --jobs ${_cores})
# COST: a whole build of the client, so ctest starts it among the first.
set_tests_properties(make_run.without_test_packages PROPERTIES LABELS system TIMEOUT 3600
  PROCESSORS 1 COST 300 SKIP_RETURN_CODE 77)
