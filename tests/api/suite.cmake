# The in-process tests run against the fake service (tests/helpers).
if(TARGET kavro_api_tests)
  target_link_libraries(kavro_api_tests PRIVATE kavro_fake_service_lib)
endif()

# The service client built as the program builds it, inside a network
# namespace of its own where only the fake relays on port 53 know the
# service's host.
add_executable(kavro_api_system_tests ${CMAKE_CURRENT_LIST_DIR}/system/https_through_relays_test.cpp)
target_include_directories(kavro_api_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_api_system_tests PRIVATE kavro_api kavro_fake_service_lib GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_api_system_tests test)
add_test(NAME api.system.https_through_relays
  COMMAND unshare -rn sh -c "ip link set lo up && exec \"$0\"" $<TARGET_FILE:kavro_api_system_tests>)
set_tests_properties(api.system.https_through_relays PROPERTIES LABELS system TIMEOUT 120)

# The service replies under the fuzzer.
kavro_suite(api/fuzz)
