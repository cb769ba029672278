# kavro_fuzz_target(TEST TARGET SEEDS <file> SOURCES <file>... [INCLUDES <dir>...] [SECONDS n])
# A libFuzzer target built with clang (address and undefined-behaviour
# sanitizers) as part of the build, and a ctest entry (label "fuzz") that
# runs it for SECONDS (default 20) from the seed inputs: one hex string a
# line in SEEDS.  Relative SOURCES are taken from the project's root; src/,
# the platform base library's include root and any INCLUDES are on the
# include path.
# Include this file from a suite.cmake to use it.
include_guard(GLOBAL)
include(ExternalProject)

set(KAVRO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(KAVRO_FUZZ_CXX NAMES clang++-14 clang++)

function(kavro_fuzz_target test target)
  cmake_parse_arguments(ARG "" "SEEDS;SECONDS" "SOURCES;INCLUDES" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  if(NOT KAVRO_FUZZ_CXX)
    # Without clang the entry fails and says what to install.
    add_test(NAME ${test} COMMAND sh -c "echo 'clang++ is missing (scripts/packages-test-fuzz.txt)' >&2; exit 1")
    set_tests_properties(${test} PROPERTIES LABELS fuzz)
    return()
  endif()
  set(sources)
  foreach(src ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND sources ${src})
  endforeach()
  list(JOIN sources "|" sources)
  set(includes ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/include/kavro_platform_base ${ARG_INCLUDES})
  list(JOIN includes "|" includes)
  set(dir ${CMAKE_BINARY_DIR}/fuzz/${target})
  # A build of its own with clang, brought up to date on every build.
  ExternalProject_Add(${target}
    SOURCE_DIR ${KAVRO_FUZZ_DIR}/fuzz
    BINARY_DIR ${dir}
    LIST_SEPARATOR |
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${KAVRO_FUZZ_CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      -DCMAKE_UNITY_BUILD=${CMAKE_UNITY_BUILD} -DCMAKE_UNITY_BUILD_BATCH_SIZE=${CMAKE_UNITY_BUILD_BATCH_SIZE}
      -DFUZZ_NAME=${target} -DFUZZ_SOURCES=${sources} "-DFUZZ_INCLUDE=${includes}"
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dir}/${target}
    INSTALL_COMMAND "")
  add_test(NAME ${test}
    COMMAND ${KAVRO_FUZZ_DIR}/run-fuzz.sh ${dir}/${target} ${ARG_SEEDS} ${dir}-run ${ARG_SECONDS})
  # One process; the bound leaves room for a loaded machine.
  math(EXPR limit "${ARG_SECONDS} * 4 + 60")
  set_tests_properties(${test} PROPERTIES LABELS fuzz TIMEOUT ${limit} PROCESSORS 1)
endfunction()
