# The main road end to end: the test program with the program's own setup
# (the channel pages of the desktop test, the service at a loopback
# address, trusted through the test authority) under Xvfb with a private
# session bus, as the desktop user inside the system test bed, against the
# fake service and the real NetworkManager (and, in program.road.modes.*,
# the other ways of managing the DNS).
set(KAVRO_ROAD_PORT 18443)
# The IP watch's wait between cycles in the road's runs: program.road.road
# waits for a cycle to end, then runs a disconnect in the quiet gap before
# the next one, and checks that the disconnect ended 5 s before that.  The
# program's own 30 s leaves a loaded machine room for it.
set(KAVRO_ROAD_IP_WATCH_SECONDS 30)

set(road_cmd /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/road_test.py
  --app $<TARGET_FILE:kavro_test_program> --service $<TARGET_FILE:kavro_fake_service>
  --pki ${KAVRO_TEST_PKI} --port ${KAVRO_ROAD_PORT} --ip-watch-wait ${KAVRO_ROAD_IP_WATCH_SECONDS})
# NetworkManager writing /etc/resolv.conf, the program run as the desktop
# user with what an active local session may do.
foreach(scenario road restart.account restart.answer restart.cut)
  kavro_bed_test(program.road.${scenario} nm BED --polkit desktop TIMEOUT 420 PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    COMMAND ${road_cmd} ${scenario})
  set_tests_properties(program.road.${scenario} PROPERTIES LABELS "system;desktop")
endforeach()

# The same road in the other ways a machine may manage its DNS, one entry
# per row of road_modes.py (name, bed mode, --polkit): NetworkManager
# handing its servers to systemd-resolved (a session of the netdev or
# sudo group, and a user whom NetworkManager asks for the password),
# systemd-resolved alone and a plain /etc/resolv.conf (the user answers
# the password prompt, or refuses it).
set(road_modes_cmd /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/road_modes.py
  --app $<TARGET_FILE:kavro_test_program> --service $<TARGET_FILE:kavro_fake_service>
  --pki ${KAVRO_TEST_PKI} --port ${KAVRO_ROAD_PORT} --ip-watch-wait ${KAVRO_ROAD_IP_WATCH_SECONDS})
foreach(row "both both desktop" "both_prompt both password" "resolved resolved password" "plain plain password")
  separate_arguments(row)
  list(GET row 0 name)
  list(GET row 1 mode)
  list(GET row 2 polkit)
  kavro_bed_test(program.road.modes.${name} ${mode} BED --polkit ${polkit} TIMEOUT 420
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS} COMMAND ${road_modes_cmd} ${name})
  set_tests_properties(program.road.modes.${name} PROPERTIES LABELS "system;desktop")
endforeach()

# A disconnect while a connect waits on the service (road_overlap.py).
kavro_bed_test(program.road.overlap nm BED --polkit desktop TIMEOUT 420 PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/road_overlap.py --app $<TARGET_FILE:kavro_test_program>
    --service $<TARGET_FILE:kavro_fake_service> --pki ${KAVRO_TEST_PKI} --port ${KAVRO_ROAD_PORT}
    --ip-watch-wait ${KAVRO_ROAD_IP_WATCH_SECONDS} overlap)
set_tests_properties(program.road.overlap PROPERTIES LABELS "system;desktop")

# How the program ends while connected (road_exit.py): ending signals in
# pairs, a repeated Ctrl-C during the hand-back, its X server ending, its
# Wayland compositor ending (natively and under Xwayland), a shutdown
# announced by logind (a stand-in on the bed's system bus), and
# the hand-back of /etc/resolv.conf under the umask of the user's session.
set(road_exit_cmd /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/road_exit.py --app $<TARGET_FILE:kavro_test_program>
  --service $<TARGET_FILE:kavro_fake_service> --pki ${KAVRO_TEST_PKI} --port ${KAVRO_ROAD_PORT}
  --ip-watch-wait ${KAVRO_ROAD_IP_WATCH_SECONDS})
foreach(row "signals nm desktop" "interrupt nm desktop" "display nm desktop" "wayland nm desktop"
    "xwayland nm desktop" "shutdown nm desktop" "umask plain password")
  separate_arguments(row)
  list(GET row 0 name)
  list(GET row 1 mode)
  list(GET row 2 polkit)
  kavro_bed_test(program.road.exit.${name} ${mode} BED --polkit ${polkit} TIMEOUT 420
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS} COMMAND ${road_exit_cmd} ${name})
  set_tests_properties(program.road.exit.${name} PROPERTIES LABELS "system;desktop")
endforeach()

# The end of the desktop session, told by its session manager while the
# display and the session bus still live (road_exit.py): GNOME's over D-Bus
# (gnome_session_standin.py on a session bus of the test's own) and one that
# speaks the X session manager's protocol (x_session_standin); and such
# session managers the program must not follow: another account's, and one
# that stops in the middle of a message (x_session_peers).
add_executable(kavro_x_session_standin ${CMAKE_CURRENT_LIST_DIR}/x_session_standin.cpp)
target_link_libraries(kavro_x_session_standin PRIVATE PkgConfig::XSM)
foreach(row "gnome_session nm desktop" "x_session nm desktop" "x_session_peers nm desktop")
  separate_arguments(row)
  list(GET row 0 name)
  list(GET row 1 mode)
  list(GET row 2 polkit)
  kavro_bed_test(program.road.exit.${name} ${mode} BED --polkit ${polkit} TIMEOUT 420
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    COMMAND ${road_exit_cmd} --x-session-standin $<TARGET_FILE:kavro_x_session_standin> ${name})
  set_tests_properties(program.road.exit.${name} PROPERTIES LABELS "system;desktop")
endforeach()
