include_guard(GLOBAL)
# The Linux DNS backend against the real programs, inside the system test
# bed: NetworkManager with dnsmasq (writing /etc/resolv.conf, or handing
# the servers to systemd-resolved), systemd-resolved with each kind of
# relay, and /etc/resolv.conf; as root and as the desktop user.
include(${PROJECT_SOURCE_DIR}/tests/helpers/bed/bed.cmake)

file(GLOB dns_backend_system_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(kavro_dns_backend_system_tests ${dns_backend_system_srcs})
target_link_libraries(kavro_dns_backend_system_tests PRIVATE kavro_dns GTest::gtest GTest::gtest_main)
kavro_use_pch(kavro_dns_backend_system_tests test)
target_include_directories(kavro_dns_backend_system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

set(prog $<TARGET_FILE:kavro_dns_backend_system_tests>)
# The desktop-user entries run a copy of the program in the user's home:
# the build may lie in a folder that user cannot enter.
set(as_user ${KAVRO_TESTBED_DIR}/user-tests.sh)

# Tests sharing one bed run in the given order; each leaves the network
# as the next one expects it.  The desktop-user entries run as uid 1000
# with the polkit grants of an active local session (bed.sh --polkit
# desktop): NetworkManager's settings and reapply, nothing for
# systemd-resolved or pkexec.

# NetworkManager writing /etc/resolv.conf.
kavro_bed_test(dns.backend_system.nm.connect_and_hand_back nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns.backend_system.nm.lost_backup_file nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.LostBackupFile*)
kavro_bed_test(dns.backend_system.nm.hand_back_right_after nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.HandBackRightAfter*)
kavro_bed_test(dns.backend_system.nm.held_hand_back nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.SwitchDuringAHeldHandBack*)
kavro_bed_test(dns.backend_system.nm.crash_points nm TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.HandBackAfterACrash*)
kavro_bed_test(dns.backend_system.nm.users_own_servers nm COMMAND ${prog}
  --gtest_filter=NetworkManager.UsersOwnServers*)
kavro_bed_test(dns.backend_system.nm.not_running nm COMMAND ${prog}
  --gtest_filter=NetworkManager.NotRunning*)
# Taken off the machine after the desktop user's client was killed: the
# steps of the client run as uid 1000 in children of the (root) test, which
# stops NetworkManager and hides nmcli in between.
kavro_bed_test(dns.backend_system.nm.removed_after_a_kill nm BED --polkit password TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.RemovedAfterAKillIsHandedBackAnotherWay)
# The same, then a connect the way the machine offers now (/etc/resolv.conf
# here, systemd-resolved in mode both) before the disconnect.
kavro_bed_test(dns.backend_system.nm.removed_then_connected nm BED --polkit password TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.RemovedAfterAKillThenConnectedAgain)
kavro_bed_test(dns.backend_system.both.removed_then_connected both BED --polkit password TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=Both.RemovedAfterAKillThenConnectedAgain)
# The same in mode both with a second link: the default route then moves
# to the second link, with the relays left on the first; and NetworkManager
# installed again with a new profile.
kavro_bed_test(dns.backend_system.both.removed_second_link_route both BED --polkit password --second-link
  TIMEOUT 240 COMMAND ${prog} --gtest_filter=Both.RemovedThenTheSecondLinkHasTheDefaultRoute)
kavro_bed_test(dns.backend_system.both.removed_new_profile both BED --polkit password --second-link
  TIMEOUT 240 COMMAND ${prog} --gtest_filter=Both.RemovedThenInstalledAgainWithANewProfile)
# A profile with a server of the user's own, handed back while
# NetworkManager is gone, then again once it is installed and started anew.
kavro_bed_test(dns.backend_system.nm.removed_keeps_own_server nm BED --polkit password TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.RemovedAfterAKillKeepsTheProfilesOwnServer)
# The desktop user's connect with the password prompt refused.
kavro_bed_test(dns.backend_system.nm.connect_refused nm BED --polkit password TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=NetworkManager.ConnectRefusedByPolkitSaysSoInWords)
kavro_bed_test(dns.backend_system.nm.desktop_user nm BED --polkit desktop TIMEOUT 240 COMMAND ${as_user} ${prog}
  --gtest_filter=NetworkManager.ConnectAndHandBackByEachChoice)

# NetworkManager handing the servers to systemd-resolved.
kavro_bed_test(dns.backend_system.both.connect_and_hand_back both TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=Both.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns.backend_system.both.crash_points both TIMEOUT 240 COMMAND ${prog}
  --gtest_filter=Both.HandBackAfterACrash*)
kavro_bed_test(dns.backend_system.both.desktop_user both BED --polkit desktop TIMEOUT 240 COMMAND ${as_user} ${prog}
  --gtest_filter=Both.ConnectAndHandBackByEachChoice)

# systemd-resolved alone.
kavro_bed_test(dns.backend_system.resolved.genuine resolved BED --relays real,real COMMAND ${prog}
  --gtest_filter=Resolved.GenuineRelaysOnPort53:Resolved.HandBackAfterACrash*:Resolved.WhileSystemctl*)
kavro_bed_test(dns.backend_system.resolved.alt_port resolved BED --relays alt,alt COMMAND ${prog}
  --gtest_filter=Resolved.InterceptedPort53MovesToTheAlternatePort:Resolved.AlternatePortIsSetAgain*)
kavro_bed_test(dns.backend_system.resolved.fake resolved BED --relays fake,fake COMMAND ${prog}
  --gtest_filter=Resolved.InterceptedPort53WithNothingBehind*)
kavro_bed_test(dns.backend_system.resolved.silent resolved BED --relays silent,silent COMMAND ${prog}
  --gtest_filter=Resolved.SilentRelays*)
kavro_bed_test(dns.backend_system.resolved.vanished_device resolved COMMAND ${prog}
  --gtest_filter=Resolved.BackupOfAVanishedDevice*)
kavro_bed_test(dns.backend_system.resolved.desktop_user resolved BED --polkit desktop COMMAND ${as_user} ${prog}
  --gtest_filter=Resolved.DesktopUser*)

# /etc/resolv.conf, as root and through polkit.
kavro_bed_test(dns.backend_system.resolv_conf.root plain COMMAND ${prog}
  --gtest_filter=ResolvConf.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns.backend_system.resolv_conf.root_nothing_recorded_and_crash plain COMMAND ${prog}
  --gtest_filter=ResolvConf.NothingRecorded*:ResolvConf.HandBackAfterACrash*)
kavro_bed_test(dns.backend_system.resolv_conf.polkit_allow plain BED --polkit allow COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.ConnectAndHandBackByEachChoice)
kavro_bed_test(dns.backend_system.resolv_conf.polkit_refuse plain BED --polkit refuse COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.RefusedPermission*)
kavro_bed_test(dns.backend_system.resolv_conf.pkexec_dismissed plain BED --pkexec dismissed COMMAND ${as_user} ${prog}
  --gtest_filter=ResolvConf.RefusedPermission*)
# The same as the desktop user, with the build inside a folder that only
# root may enter (a clone under a home folder of mode 0700).
kavro_bed_test(dns.backend_system.resolv_conf.private_build plain BED --polkit refuse
  COMMAND ${KAVRO_TESTBED_DIR}/private-folder.sh ${as_user} ${prog} --gtest_filter=ResolvConf.RefusedPermission*)

# Networks on which a profile and its device part ways, as the desktop
# user: an infinite DHCP lease, a static IPv6 DNS server, a second link,
# and a client killed between changing the profile and reapplying it.
foreach(mode nm both)
  kavro_bed_test(dns.backend_system.${mode}.infinite_lease ${mode} BED --polkit desktop --lease infinite TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.InfiniteLease)
  kavro_bed_test(dns.backend_system.${mode}.killed_after_modify ${mode} BED --polkit desktop TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.KilledBetweenModifyAndReapply)
  kavro_bed_test(dns.backend_system.${mode}.static_ipv6_server ${mode} BED --polkit desktop --ipv6-dns TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.StaticIpv6Server)
  kavro_bed_test(dns.backend_system.${mode}.second_link ${mode} BED --polkit desktop --second-link TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.SecondLink)
  kavro_bed_test(dns.backend_system.${mode}.second_link_default_route ${mode} BED --polkit desktop --second-link TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.SecondLinkTakesTheDefaultRoute)
  kavro_bed_test(dns.backend_system.${mode}.users_server_while_connected ${mode} BED --polkit desktop TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.ServerSetByTheUserWhileConnectedStays)
  kavro_bed_test(dns.backend_system.${mode}.hand_back_after_profile_up ${mode} BED --polkit desktop TIMEOUT 240
    COMMAND ${as_user} ${prog} --gtest_filter=Shapes.HandBackRightAfterTheProfileCameUp)
  kavro_bed_test(dns.backend_system.${mode}.network_manager_stopped ${mode} BED --polkit desktop TIMEOUT 240
    COMMAND ${KAVRO_TESTBED_DIR}/stop-network-manager.sh ${as_user} ${prog}
    --gtest_filter=Shapes.NetworkManagerStoppedIsNotBypassed)
endforeach()

# The benchmark program of the same backend.
include(${PROJECT_SOURCE_DIR}/bench/dns_backend/bench.cmake)
