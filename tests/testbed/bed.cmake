# kavro_bed_test(NAME MODE [BED <bed.sh options>...] COMMAND <cmd> [args...])
# Registers a ctest test (label "system") that runs <cmd> inside the system
# test bed.  Include this file from a suite.cmake to use it.
include_guard(GLOBAL)

set(KAVRO_TESTBED_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kavro_bed_test name mode)
  cmake_parse_arguments(ARG "" "TIMEOUT" "BED;COMMAND" ${ARGN})
  if(NOT ARG_COMMAND)
    message(FATAL_ERROR "kavro_bed_test(${name}): COMMAND is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  # The bed bounds itself a little below ctest's limit, so that a stuck run
  # still shows the bed's logs.
  math(EXPR bed_limit "${ARG_TIMEOUT} - 20")
  add_test(NAME ${name}
    COMMAND ${KAVRO_TESTBED_DIR}/bed.sh ${mode} --probe-domain ${KAVRO_PROBE_DOMAIN}
            --timeout ${bed_limit} ${ARG_BED} -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS system TIMEOUT ${ARG_TIMEOUT}
    SKIP_RETURN_CODE 77)
endfunction()
