# The Linux DNS backend against the real programs, inside the system test
# bed: NetworkManager with dnsmasq, systemd-resolved with each kind of
# relay, and /etc/resolv.conf as root and through polkit.
include(${CMAKE_CURRENT_LIST_DIR}/../testbed/bed.cmake)

file(GLOB dns_backend_system_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(kavro_dns_backend_system_tests ${dns_backend_system_srcs})
target_link_libraries(kavro_dns_backend_system_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
target_include_directories(kavro_dns_backend_system_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

set(prog $<TARGET_FILE:kavro_dns_backend_system_tests>)
set(as_user ${CMAKE_CURRENT_LIST_DIR}/as-user.sh)

# Tests sharing one bed run in the given order; each leaves the network
# as the next one expects it.
kavro_bed_test(dns_backend.nm.connect_and_hand_back nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.ConnectAndHandBackByEachChoice:NetworkManager.LostBackupFile*:NetworkManager.HandBackAfterACrash*)
kavro_bed_test(dns_backend.nm.users_own_servers nm COMMAND ${prog}
  --gtest_filter=NetworkManager.UsersOwnServers*)
kavro_bed_test(dns_backend.nm.not_running nm COMMAND ${prog}
  --gtest_filter=NetworkManager.NotRunning*)

kavro_bed_test(dns_backend.resolved.genuine resolved BED --relays real,real COMMAND ${prog}
  --gtest_filter=Resolved.GenuineRelaysOnPort53:Resolved.HandBackAfterACrash*)
kavro_bed_test(dns_backend.resolved.alt_port resolved BED --relays alt,alt COMMAND ${prog}
  --gtest_filter=Resolved.InterceptedPort53MovesToTheAlternatePort:Resolved.AlternatePortIsSetAgain*)
kavro_bed_test(dns_backend.resolved.fake resolved BED --relays fake,fake COMMAND ${prog}
  --gtest_filter=Resolved.InterceptedPort53WithNothingBehind*)
kavro_bed_test(dns_backend.resolved.silent resolved BED --relays silent,silent COMMAND ${prog}
  --gtest_filter=Resolved.SilentRelays*)

kavro_bed_test(dns_backend.resolv_conf.root plain COMMAND ${prog}
  --gtest_filter=ResolvConf.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns_backend.resolv_conf.root_nothing_recorded_and_crash plain COMMAND ${prog}
  --gtest_filter=ResolvConf.NothingRecorded*:ResolvConf.HandBackAfterACrash*)
kavro_bed_test(dns_backend.resolv_conf.polkit_allow plain BED --polkit allow COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns_backend.resolv_conf.polkit_refuse plain BED --polkit refuse COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.RefusedPermission*)
kavro_bed_test(dns_backend.resolv_conf.pkexec_dismissed plain BED --pkexec dismissed COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.RefusedPermission*)

# The benchmark program of the same backend.
include(${CMAKE_CURRENT_LIST_DIR}/../../bench/dns_backend/bench.cmake)
