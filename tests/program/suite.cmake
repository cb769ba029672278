# The whole-program suites: the program (and the test program, the
# client's run loop in the configuration a suite asks for) on a desktop,
# in the system test bed and in Chromium.  What they share is defined here
# first; the suites follow in a fixed order, each from its own folder.
set(KAVRO_PROGRAM_TESTS ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_SOURCE_DIR}/helpers/bed/bed.cmake)

# The service authority of every suite: a certificate authority and a
# server certificate for 127.0.0.1 it signed, made once per build folder.
# The test program trusts it alone; the fake service serves the
# certificate.
set(KAVRO_TEST_PKI ${CMAKE_CURRENT_BINARY_DIR}/test-pki)
add_custom_command(OUTPUT ${KAVRO_TEST_PKI}/test_authority.cpp ${KAVRO_TEST_PKI}/ca.pem
                          ${KAVRO_TEST_PKI}/server.pem ${KAVRO_TEST_PKI}/server.key
  COMMAND ${CMAKE_COMMAND} -DDIR=${KAVRO_TEST_PKI} -DBUILD=${CMAKE_BINARY_DIR} -P ${KAVRO_PROGRAM_TESTS}/common/make_pki.cmake
  DEPENDS ${KAVRO_PROGRAM_TESTS}/common/make_pki.cmake
  COMMENT "Making the test service's authority")
# The authority as a user meets it: made again where a file of the old one
# is another account's or shut to its owner, never left half-made, and
# what the try-it script says about it then.  It gives files to another
# account: root only.
add_test(NAME program.common.authority
  COMMAND /usr/bin/python3 ${KAVRO_PROGRAM_TESTS}/common/authority_test.py --source ${PROJECT_SOURCE_DIR})
set_tests_properties(program.common.authority PROPERTIES LABELS system TIMEOUT 300 SKIP_RETURN_CODE 77)

# The desktop test's pages: they call the test commands and report.
kavro_embed_assets(kavro_desktop_test_assets TEST_ASSET_TABLE ${KAVRO_PROGRAM_TESTS}/desktop/web
  index.html tray.html js/checks.js js/tray.js style.css)

# The authority's certificate as a source, in a library of its own: a
# command of a target waits for every library that target links, so made
# by the test program itself it would wait for the whole client, and the
# test program's own sources for it.
add_library(kavro_test_authority STATIC ${KAVRO_TEST_PKI}/test_authority.cpp)

# The one test program of every suite (its options: kavro_test_program
# --help).  It links both sets of pages; --pages chooses.
add_executable(kavro_test_program
  ${KAVRO_PROGRAM_TESTS}/test_program/main.cpp
  ${KAVRO_PROGRAM_TESTS}/test_program/options.cpp
  ${KAVRO_PROGRAM_TESTS}/test_program/page_commands.cpp
  ${KAVRO_PROGRAM_TESTS}/test_program/steps.cpp)
target_include_directories(kavro_test_program PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${KAVRO_PROGRAM_TESTS})
target_link_libraries(kavro_test_program PRIVATE kavro_app kavro_desktop_test_assets kavro_test_authority)
kavro_use_pch(kavro_test_program base)
# The fake service the suites start it against comes with the whole build,
# not with this target; the address-sanitizer pass asks for both
# (kavro_asan_tests).

# The suites, in this order; each names what it adds in
# KAVRO_PROGRAM_SUITES, checked below.
set(KAVRO_PROGRAM_SUITES desktop desktop-pages pet road e2e pages make-run)
foreach(suite ${KAVRO_PROGRAM_SUITES})
  kavro_suite(program/${suite})
endforeach()

# A suite whose entries vanished (a condition that went false, a file
# renamed) fails the configure instead of leaving the runs quietly shorter.
get_property(program_entries DIRECTORY PROPERTY TESTS)
foreach(expected program.desktop.channel program.desktop.tray.menu program.desktop-pages.main program.pet.window
                 program.road.road program.road.modes.plain program.road.overlap program.e2e.client
                 program.pages.render program.make-run.without_test_packages)
  if(NOT expected IN_LIST program_entries)
    message(FATAL_ERROR "The whole-program entry ${expected} is missing: a suite under ${KAVRO_PROGRAM_TESTS} "
                        "no longer registers it")
  endif()
endforeach()
