include_guard(GLOBAL)
# The test bed's own checks: each mode comes up with the real programs.
include(${CMAKE_CURRENT_LIST_DIR}/bed.cmake)

set(selftest ${CMAKE_CURRENT_LIST_DIR}/selftest.sh)
kavro_bed_test(helpers.bed.plain plain COMMAND ${selftest} plain)
kavro_bed_test(helpers.bed.relays_fake_silent plain BED --relays fake,silent COMMAND ${selftest} relay_kinds)
kavro_bed_test(helpers.bed.relays_alt plain BED --relays alt,real COMMAND ${selftest} relay_alt)
kavro_bed_test(helpers.bed.resolved resolved BED --relays real,alt COMMAND ${selftest} resolved)
kavro_bed_test(helpers.bed.nm nm COMMAND ${selftest} nm)
kavro_bed_test(helpers.bed.both both COMMAND ${selftest} both)
kavro_bed_test(helpers.bed.resolved_states resolved COMMAND ${selftest} resolved_states)
kavro_bed_test(helpers.bed.desktop_user both BED --polkit desktop COMMAND ${selftest} desktop_user)
kavro_bed_test(helpers.bed.polkit_allow plain BED --polkit allow COMMAND ${selftest} polkit_allow)
kavro_bed_test(helpers.bed.polkit_refuse plain BED --polkit refuse COMMAND ${selftest} polkit_refuse)
kavro_bed_test(helpers.bed.polkit_password resolved BED --polkit password COMMAND ${selftest} polkit_password)
kavro_bed_test(helpers.bed.pkexec_dismissed plain BED --pkexec dismissed COMMAND ${selftest} pkexec_dismissed)

# A command that outlives its bound is stopped, and says so.
add_test(NAME helpers.bed.bounded
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/bed.sh plain --timeout 3 -- sleep 60)
set_tests_properties(helpers.bed.bounded PROPERTIES LABELS system TIMEOUT 40
  SKIP_RETURN_CODE 77 PASS_REGULAR_EXPRESSION "did not end within 3s")

# The bed notices a change to a watched file of the machine.
add_test(NAME helpers.bed.notices_host_change COMMAND ${CMAKE_CURRENT_LIST_DIR}/notices-change.sh)
set_tests_properties(helpers.bed.notices_host_change PROPERTIES LABELS system TIMEOUT 60
  SKIP_RETURN_CODE 77)

# A bed that cannot come up fails in CI (CI=true) and skips elsewhere.
add_test(NAME helpers.bed.cannot_run COMMAND ${CMAKE_CURRENT_LIST_DIR}/cannot-run.sh)
set_tests_properties(helpers.bed.cannot_run PROPERTIES LABELS system TIMEOUT 60 SKIP_RETURN_CODE 77)
