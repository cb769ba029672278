# The fake service: a library for in-process tests (this folder's and
# later ones') and a program of its own for end-to-end runs.
set(_fake_dir ${CMAKE_CURRENT_LIST_DIR}/fake)
find_package(OpenSSL REQUIRED)
add_library(kavro_fake_service_lib STATIC ${_fake_dir}/fake_service.cpp ${_fake_dir}/fake_relay.cpp ${_fake_dir}/test_pki.cpp)
target_include_directories(kavro_fake_service_lib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kavro_fake_service_lib PUBLIC kavro_asio OpenSSL::SSL OpenSSL::Crypto)

add_executable(kavro_fake_service ${_fake_dir}/fake_service_main.cpp)
target_link_libraries(kavro_fake_service PRIVATE kavro_fake_service_lib nlohmann_json::nlohmann_json)

if(TARGET kavro_api_tests)
  target_link_libraries(kavro_api_tests PRIVATE kavro_fake_service_lib)
endif()

# The service client built as the program builds it, inside a network
# namespace of its own where only the fake relays on port 53 know the
# service's host.
add_executable(kavro_api_system_tests ${CMAKE_CURRENT_LIST_DIR}/system/https_through_relays_test.cpp)
target_include_directories(kavro_api_system_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(kavro_api_system_tests PRIVATE kavro_api kavro_fake_service_lib GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_api_system_tests test)
add_test(NAME api_https_through_relays
  COMMAND unshare -rn sh -c "ip link set lo up && exec \"$0\"" $<TARGET_FILE:kavro_api_system_tests>)
set_tests_properties(api_https_through_relays PROPERTIES LABELS system TIMEOUT 120)
