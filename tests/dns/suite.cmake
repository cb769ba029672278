# The DNS library against the real network of the system test bed, and
# its parsers under the fuzzer.
include(${CMAKE_CURRENT_LIST_DIR}/system/suite.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/backend_system/suite.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/suite.cmake)
