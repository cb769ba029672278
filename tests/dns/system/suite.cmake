include_guard(GLOBAL)
# The DNS foundations against the real network of the system test bed:
# the relay latency probe on the bed's relays, and DNS messages exchanged
# with the bed's dnsmasq relays.
include(${PROJECT_SOURCE_DIR}/tests/helpers/bed/bed.cmake)

add_executable(kavro_dns_system_tests ${CMAKE_CURRENT_LIST_DIR}/relay_probe_system_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_format_system_test.cpp)
target_include_directories(kavro_dns_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_dns_system_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_dns_system_tests test)

set(prog $<TARGET_FILE:kavro_dns_system_tests>)
kavro_bed_test(dns.system.probe.real_relays plain BED --relays real COMMAND ${prog}
  --gtest_filter=BedProbe.BedRelaysOnBothPorts:BedProbe.FlagChoosesPort80Or53:BedProbe.RelayThatNeverAnswers*)
kavro_bed_test(dns.system.probe.refusing_relays plain BED --relays silent COMMAND ${prog}
  --gtest_filter=BedProbe.RefusingRelays*)
kavro_bed_test(dns.system.wire_format.dnsmasq plain BED --relays real,alt COMMAND ${prog}
  --gtest_filter=BedWireFormat.*)

# The command runner, the network queries and the resolv.conf rewrite
# against the real programs.
add_executable(kavro_dns_host_system_tests ${CMAKE_CURRENT_LIST_DIR}/host_system_test.cpp)
target_include_directories(kavro_dns_host_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_dns_host_system_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_dns_host_system_tests gtest)
set(host_tests $<TARGET_FILE:kavro_dns_host_system_tests>)
set(as_user ${KAVRO_TESTBED_DIR}/user-tests.sh)
kavro_bed_test(dns.system.host.nm nm COMMAND ${host_tests} --gtest_filter=BedNm.*)
kavro_bed_test(dns.system.host.resolved resolved BED --relays real,alt
  COMMAND ${host_tests} --gtest_filter=BedResolved.*)
kavro_bed_test(dns.system.host.plain_root plain COMMAND ${host_tests} --gtest_filter=BedPlain.*:BedPlainRoot.*)
kavro_bed_test(dns.system.host.polkit_allowed plain BED --polkit allow
  COMMAND ${as_user} ${host_tests} --gtest_filter=BedPolkitAllowed.*)
kavro_bed_test(dns.system.host.polkit_refused plain BED --polkit refuse
  COMMAND ${as_user} ${host_tests} --gtest_filter=BedPolkitRefused.*)
kavro_bed_test(dns.system.host.pkexec_dismissed plain BED --pkexec dismissed
  COMMAND ${as_user} ${host_tests} --gtest_filter=BedPkexecDismissed.*)
kavro_bed_test(dns.system.host.script_failure plain BED --polkit allow
  COMMAND ${as_user} --break-mktemp ${host_tests} --gtest_filter=BedBrokenScript.*)
