# Precompiled headers.  Asio, nlohmann/json, fmt and GoogleTest cost seconds
# to parse and instantiate in every source file that sees them.  An owner
# target per family builds its header once per build folder
# (kavro_pch_owner: base at the top, test and gtest in tests/), and a
# target whose sources mostly see those headers reuses it
# (kavro_use_pch(<target> <family>)):
#   base   Asio, JSON, fmt and the common standard headers
#   test   base and GoogleTest/GoogleMock
#   gtest  GoogleTest/GoogleMock and the common standard headers
# A precompiled header costs every source of its target the time to load
# it, and a source that did not include those headers the time to
# instantiate their inline code, so a target whose sources seldom include
# them builds faster without.
# GCC takes a precompiled header only when the macros it depends on are
# defined as they were when it was built (otherwise it quietly reads the
# headers again), so each owner carries the usage requirements of the
# libraries its users link, and only users of those libraries reuse it.
# That includes -pthread (kavro_asio's), which the toolkit's flags bring
# to part of the targets anyway.
# Off by default: beside the unity builds (a batch parses the headers once
# for up to sixteen sources) the three owners cost more than their users save.
# Measured from empty without them: the release build 4% less CPU, the
# thread-sanitizer build of the service client's tests 15% less (its one
# test batch alone 84 CPU s instead of 123).  -DKAVRO_PCH=ON builds with them (a build with
# -DKAVRO_UNITY=OFF may gain from them).
option(KAVRO_PCH "Precompile the heavy third-party headers" OFF)

set(KAVRO_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)
set(KAVRO_PCH_BASE_HEADERS ${KAVRO_PCH_STD_HEADERS}
  <asio.hpp> <asio/experimental/awaitable_operators.hpp> <nlohmann/json.hpp> <fmt/format.h>)
set(KAVRO_PCH_TEST_HEADERS ${KAVRO_PCH_BASE_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
set(KAVRO_PCH_GTEST_HEADERS ${KAVRO_PCH_STD_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# kavro_pch_owner(<family> LIBS <imported or interface targets>...): the
# target that builds the family's header, with the usage requirements of
# LIBS.  They are imported and interface targets only, so the owner waits
# for no other build step.
function(kavro_pch_owner family)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT KAVRO_PCH)
    return()
  endif()
  set(stub ${KAVRO_GEN_DIR}/pch_owner.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Compiled only to build the precompiled headers.\n")
  endif()
  add_library(kavro_pch_${family} OBJECT ${stub})
  target_link_libraries(kavro_pch_${family} PRIVATE ${ARG_LIBS})
  string(TOUPPER ${family} upper)
  target_precompile_headers(kavro_pch_${family} PRIVATE ${KAVRO_PCH_${upper}_HEADERS})
endfunction()

function(kavro_use_pch target family)
  if(KAVRO_PCH)
    target_precompile_headers(${target} REUSE_FROM kavro_pch_${family})
  endif()
endfunction()
