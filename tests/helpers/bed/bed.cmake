# kavro_bed_test(NAME MODE [BED <bed.sh options>...] [TIMEOUT s] [PROCESSORS n]
#                COMMAND <cmd> [args...])
# Registers a ctest test (label "system") that runs <cmd> inside the system
# test bed.  PROCESSORS (default ${KAVRO_BED_PROCESSORS}) is what the bed's
# daemons and <cmd> keep busy together.  Include this file from a
# suite.cmake to use it.
include_guard(GLOBAL)

set(KAVRO_TESTBED_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KAVRO_BED_PROCESSORS 1)

function(kavro_bed_test name mode)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "BED;COMMAND" ${ARGN})
  if(NOT ARG_COMMAND)
    message(FATAL_ERROR "kavro_bed_test(${name}): COMMAND is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS ${KAVRO_BED_PROCESSORS})
  endif()
  # The bed bounds itself a little below ctest's limit, so that a stuck run
  # still shows the bed's logs.
  math(EXPR bed_limit "${ARG_TIMEOUT} - 20")
  add_test(NAME ${name}
    COMMAND ${KAVRO_TESTBED_DIR}/bed.sh ${mode} --probe-domain ${KAVRO_PROBE_DOMAIN}
            --timeout ${bed_limit} ${ARG_BED} -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS system TIMEOUT ${ARG_TIMEOUT}
    PROCESSORS ${ARG_PROCESSORS} SKIP_RETURN_CODE 77)
endfunction()
