include_guard(GLOBAL)
# Failing and read-only writes of the state files, on file systems mounted
# in a private mount namespace, and state files of another account.  Needs
# root; skips itself otherwise, and fails in CI (CI=true).
file(GLOB state_system_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(kavro_state_system_tests ${state_system_srcs})
target_include_directories(kavro_state_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_state_system_tests PRIVATE kavro_state GTest::gtest GTest::gmock)
kavro_use_pch(kavro_state_system_tests gtest)
gtest_discover_tests(kavro_state_system_tests TEST_PREFIX state.system. DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS system TIMEOUT ${KAVRO_UNIT_TIMEOUT})

# Without root they fail in CI (CI=true) and skip elsewhere.
add_test(NAME state.system.cannot_run
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cannot-run.sh $<TARGET_FILE:kavro_state_system_tests>)
set_tests_properties(state.system.cannot_run PROPERTIES LABELS system TIMEOUT 60)
