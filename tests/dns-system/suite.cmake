# The DNS foundations against the real network of the system test bed:
# the relay latency probe on the bed's relays, and DNS messages exchanged
# with the bed's dnsmasq relays.
include(${CMAKE_CURRENT_LIST_DIR}/../testbed/bed.cmake)

file(GLOB dns_system_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(kavro_dns_system_tests ${dns_system_srcs})
target_include_directories(kavro_dns_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavro_dns_system_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_dns_system_tests test)

set(prog $<TARGET_FILE:kavro_dns_system_tests>)
kavro_bed_test(dns.probe.real_relays plain BED --relays real COMMAND ${prog}
  --gtest_filter=BedProbe.BedRelaysOnBothPorts:BedProbe.FlagChoosesPort80Or53:BedProbe.RelayThatNeverAnswers*)
kavro_bed_test(dns.probe.refusing_relays plain BED --relays silent COMMAND ${prog}
  --gtest_filter=BedProbe.RefusingRelays*)
kavro_bed_test(dns.wire_format.dnsmasq plain BED --relays real,alt COMMAND ${prog}
  --gtest_filter=BedWireFormat.*)
