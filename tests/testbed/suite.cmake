# The test bed's own checks: each mode comes up with the real programs.
include(${CMAKE_CURRENT_LIST_DIR}/bed.cmake)

set(selftest ${CMAKE_CURRENT_LIST_DIR}/selftest.sh)
kavro_bed_test(testbed.plain plain COMMAND ${selftest} plain)
kavro_bed_test(testbed.relays_fake_silent plain BED --relays fake,silent COMMAND ${selftest} relay_kinds)
kavro_bed_test(testbed.relays_alt plain BED --relays alt,real COMMAND ${selftest} relay_alt)
kavro_bed_test(testbed.resolved resolved BED --relays real,alt COMMAND ${selftest} resolved)
kavro_bed_test(testbed.nm nm COMMAND ${selftest} nm)
kavro_bed_test(testbed.both both COMMAND ${selftest} both)
kavro_bed_test(testbed.resolved_states resolved COMMAND ${selftest} resolved_states)
kavro_bed_test(testbed.desktop_user both BED --polkit desktop COMMAND ${selftest} desktop_user)
kavro_bed_test(testbed.polkit_allow plain BED --polkit allow COMMAND ${selftest} polkit_allow)
kavro_bed_test(testbed.polkit_refuse plain BED --polkit refuse COMMAND ${selftest} polkit_refuse)
kavro_bed_test(testbed.polkit_password resolved BED --polkit password COMMAND ${selftest} polkit_password)
kavro_bed_test(testbed.pkexec_dismissed plain BED --pkexec dismissed COMMAND ${selftest} pkexec_dismissed)

# A command that outlives its bound is stopped, and says so.
add_test(NAME testbed.bounded
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/bed.sh plain --timeout 3 -- sleep 60)
set_tests_properties(testbed.bounded PROPERTIES LABELS system TIMEOUT 40
  SKIP_RETURN_CODE 77 PASS_REGULAR_EXPRESSION "did not end within 3s")

# The command runner, the network queries and the resolv.conf rewrite
# against the real programs.
add_executable(kavro_testbed_dns_tests ${CMAKE_CURRENT_LIST_DIR}/dns_system_test.cpp)
target_link_libraries(kavro_testbed_dns_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_testbed_dns_tests gtest)
set(dns_tests $<TARGET_FILE:kavro_testbed_dns_tests>)
set(as_user ${CMAKE_CURRENT_LIST_DIR}/user-tests.sh)
kavro_bed_test(testbed.dns_nm nm COMMAND ${dns_tests} --gtest_filter=BedNm.*)
kavro_bed_test(testbed.dns_resolved resolved BED --relays real,alt
  COMMAND ${dns_tests} --gtest_filter=BedResolved.*)
kavro_bed_test(testbed.dns_plain_root plain COMMAND ${dns_tests} --gtest_filter=BedPlain.*:BedPlainRoot.*)
kavro_bed_test(testbed.dns_polkit_allowed plain BED --polkit allow
  COMMAND ${as_user} ${dns_tests} --gtest_filter=BedPolkitAllowed.*)
kavro_bed_test(testbed.dns_polkit_refused plain BED --polkit refuse
  COMMAND ${as_user} ${dns_tests} --gtest_filter=BedPolkitRefused.*)
kavro_bed_test(testbed.dns_pkexec_dismissed plain BED --pkexec dismissed
  COMMAND ${as_user} ${dns_tests} --gtest_filter=BedPkexecDismissed.*)
kavro_bed_test(testbed.dns_script_failure plain BED --polkit allow
  COMMAND ${as_user} --break-mktemp ${dns_tests} --gtest_filter=BedBrokenScript.*)

# The bed notices a change to a watched file of the machine.
add_test(NAME testbed.notices_host_change COMMAND ${CMAKE_CURRENT_LIST_DIR}/notices-change.sh)
set_tests_properties(testbed.notices_host_change PROPERTIES LABELS system TIMEOUT 60
  SKIP_RETURN_CODE 77)

# A bed that cannot come up fails in CI (CI=true) and skips elsewhere.
add_test(NAME testbed.cannot_run COMMAND ${CMAKE_CURRENT_LIST_DIR}/cannot-run.sh)
set_tests_properties(testbed.cannot_run PROPERTIES LABELS system TIMEOUT 60 SKIP_RETURN_CODE 77)
