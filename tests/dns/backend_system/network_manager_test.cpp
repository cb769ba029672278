// NetworkManager managing the bed's device, with dnsmasq on the other end
// as the network's DHCP and DNS server.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "bed_support.h"
#include "helpers/bed/nm_lease.h"

namespace kavro {
namespace {

using namespace bed;
using namespace std::chrono_literals;

// A reapply restarts DHCP on the device; NetworkManager 1.42 can drop
// every DNS server of the device when the next reapply comes too soon
// after that lease.  The tests give it the moment a user's clicks would:
// the lease has come and is a moment old (at once when the change made no
// reapply, or the checks since took that long).
void settle() {
  if (wait_for_settled_lease(var("BED_DEV"))) return;
  const std::string log = read_text(var("BED_LOGS") + "/NetworkManager.log");
  ADD_FAILURE() << "no DHCP lease after the last change of the device; the end of NetworkManager's log:\n"
                << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

class NetworkManager : public ::testing::Test {
 protected:
  void SetUp() override {
    use_bed_relays();
    uuid_ = var("BED_NM_UUID");
    ASSERT_FALSE(uuid_.empty());
  }

  // The scenario table, as root or as the desktop user: NetworkManager
  // writes /etc/resolv.conf (mode nm) or hands the servers to
  // systemd-resolved (mode both).
  void connect_and_hand_back_by_each_choice(const std::function<void(const Row&)>& check_after = {}) {
    Scenario s;
    s.connect_message = "DNS set to KAVRO relays on " + var("BED_DEV");
    s.current_during = relays();
    s.during = var("BED_WHOAMI_RELAY1");
    s.settle = settle;
    if (check_after) s.check_after = check_after;
    const std::string pub = var("BED_WHOAMI_PUBLIC");
    const std::string net = var("BED_WHOAMI_NETWORK");
    // What the status line names afterwards: no server of the profile's
    // own when it takes the network's, or the public resolvers.
    const std::vector<std::string> from_network = {};
    run_rows(
        s, {
               {DisconnectMode::Dhcp, net, recorded({}, false), "DNS handed back to the network", from_network, net},
               {DisconnectMode::Public, net, recorded({}, false), "DNS set to 8.8.8.8, 1.1.1.1", public_resolvers(),
                pub},
               // The profile now holds the public resolvers with the
               // network's servers ignored: that is what comes back.
               {DisconnectMode::Previous, pub, recorded(public_resolvers(), true), "DNS set to 8.8.8.8, 1.1.1.1",
                public_resolvers(), pub},
               {DisconnectMode::Dhcp, pub, recorded(public_resolvers(), true), "DNS handed back to the network",
                from_network, net},
           });
  }

  // The client dies at each step of a switch; the next run hands back
  // from dns_backup.json alone.
  void hand_back_after_a_crash_at_each_step(const std::function<void()>& check_after = [] {}) {
    run_crash_points(
        {
            {"after the backup is written", "nmcli", "connection modify", false},
            {"after nmcli connection modify", "nmcli", "connection modify", true},
            {"after nmcli device reapply", "nmcli", "device reapply", true},
            {"after the switch", "", ""},
        },
        settle, check_after);
  }

  // The backup of the bed's profile: its IPv4 servers and flag, no IPv6
  // servers, the default DNS priority, and the way it was changed.
  DnsBackup recorded(std::vector<std::string> servers, bool ignore_auto) const {
    DnsBackup b{uuid_, std::move(servers), ignore_auto, false, relays()};
    b.servers6 = std::vector<std::string>{};
    b.dns_priority = 0;
    b.method = DnsBackupKind::NmConnection;
    return b;
  }

  std::string uuid_;
};

TEST_F(NetworkManager, ConnectAndHandBackByEachChoice) { connect_and_hand_back_by_each_choice(); }

TEST_F(NetworkManager, HandBackAfterACrashAtEachStep) { hand_back_after_a_crash_at_each_step(); }

// NetworkManager handing the servers to systemd-resolved, /etc/resolv.conf
// the link to resolved's stub: the usual desktop of today.
class Both : public NetworkManager {
 protected:
  void SetUp() override {
    ASSERT_EQ(var("BED_MODE"), "both") << "run inside tests/helpers/bed/bed.sh both";
    NetworkManager::SetUp();
  }
  static void stub_link_stays() {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/etc/resolv.conf", ec), "../run/systemd/resolve/stub-resolv.conf");
  }
};

TEST_F(Both, ConnectAndHandBackByEachChoice) {
  connect_and_hand_back_by_each_choice([](const Row&) { stub_link_stays(); });
}

TEST_F(Both, HandBackAfterACrashAtEachStep) { hand_back_after_a_crash_at_each_step(stub_link_stays); }

TEST_F(NetworkManager, UsersOwnServersAreLeftAloneWhenNothingWasRecorded) {
  ASSERT_TRUE(
      run_command("nmcli", {"connection", "modify", uuid_, "ipv4.dns", "8.8.8.8", "ipv4.ignore-auto-dns", "yes"}));
  ASSERT_TRUE(run_command("nmcli", {"device", "reapply", var("BED_DEV")}));
  settle();
  ASSERT_EQ(whoami_becomes(var("BED_WHOAMI_PUBLIC")), var("BED_WHOAMI_PUBLIC"));
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Dhcp);
  auto r = disable_dns(control);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(control.backend->current_dns(), std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(whoami(), var("BED_WHOAMI_PUBLIC"));
}

TEST_F(NetworkManager, LostBackupFileStillHandsBackTheNetworksServers) {
  const std::string net = var("BED_WHOAMI_NETWORK");
  {
    // Left on the relays with no backup at all: the hand-back gives the
    // network's servers.
    ScratchDir first;
    auto a = open_control(first.path(), DisconnectMode::Previous);
    ASSERT_TRUE(connect(a));
    settle();
    ScratchDir second;
    auto b = open_control(second.path(), DisconnectMode::Previous);
    auto r = disable_dns(b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "DNS handed back to the network");
    EXPECT_EQ(whoami_becomes(net), net);
    EXPECT_EQ(nm_connection_dns(uuid_), (NmDns{{}, false, false, {}, 0}));
    settle();
  }
  {
    // Connected again by a run that lost the file: it finds the relays in
    // place and must not take the client's own flags for the user's.
    ScratchDir first;
    auto a = open_control(first.path(), DisconnectMode::Previous);
    ASSERT_TRUE(connect(a));
    settle();
    ScratchDir second;
    auto b = open_control(second.path(), DisconnectMode::Previous);
    ASSERT_TRUE(connect(b));
    settle();
    EXPECT_EQ(backups_on_disk(b), std::optional(std::vector<DnsBackup>{recorded({}, false)}));
    auto r = disable_dns(b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(whoami_becomes(net), net);
    EXPECT_EQ(b.backend->current_dns(), std::vector<std::string>{});
    EXPECT_EQ(nm_connection_dns(uuid_), (NmDns{{}, false, false, {}, 0}));
    settle();
  }
}

// A hand-back that comes at once after connecting (the user quits or
// disconnects at once): the network's own server must answer again, not a
// resolver left with no server at all.  Several rounds, since how close the
// two reapplies come depends on the moment.
TEST_F(NetworkManager, HandBackRightAfterConnectingGivesTheNetworksServer) {
  const std::string net = var("BED_WHOAMI_NETWORK");
  for (auto mode : {DisconnectMode::Previous, DisconnectMode::Dhcp}) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(::testing::Message() << "choice " << static_cast<int>(mode) << ", round " << round);
      ScratchDir dir;
      auto control = open_control(dir.path(), mode);
      ASSERT_TRUE(connect(control));
      auto r = disable_dns(control);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "DNS handed back to the network");
      EXPECT_EQ(whoami_becomes(net), net);
      settle();
    }
  }
}

// A hand-back held open after `nmcli device reapply` (a stand-in nmcli
// first in PATH waits there until the test lets it go).  In that gap the
// machine reads as a moved network: the backup file is there, the device
// is no longer on the relays.  A background switch that comes then (the IP
// watch's) must leave the disconnect or sign-out as it is, however the
// two meet.  The done-criterion runs this with --gtest_repeat=20.
TEST_F(NetworkManager, SwitchDuringAHeldHandBackLeavesItHandedBack) {
  const std::string net = var("BED_WHOAMI_NETWORK");
  ScratchDir wrappers;
  const auto held = wrappers / "held";
  const auto release = wrappers / "release";
  {
    std::ofstream out(wrappers / "nmcli");
    out << "#!/bin/sh\n"
           "/usr/bin/nmcli \"$@\"; rc=$?\n"
           "case \"$*\" in \"device reapply \"*) ;; *) exit $rc ;; esac\n"
           ": > '"
        << held.string()
        << "'\n"
           "n=0; while [ ! -e '"
        << release.string()
        << "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
           "exit $rc\n";
  }
  ::chmod((wrappers / "nmcli").c_str(), 0755);
  const std::string path = var("PATH");
  struct Row {
    const char* name;
    std::function<Result<std::string>(const DnsControl&)> hand_back;
  };
  const Row rows[] = {
      {"disconnect", [](const DnsControl& c) { return disable_dns(c); }},
      {"sign-out",
       [](const DnsControl& c) {
         set_wants_relays(c, false);
         return disable_dns(c);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    auto control = open_control(dir.path(), DisconnectMode::Dhcp);
    ASSERT_TRUE(connect(control));
    settle();
    std::filesystem::remove(held);
    std::filesystem::remove(release);
    ::setenv("PATH", (wrappers.path().string() + ":" + path).c_str(), 1);
    Result<std::string> off = fail("not run");
    std::thread hand_back([&] { off = row.hand_back(control); });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    const bool was_held = std::filesystem::exists(held);
    // What the watch sees in the gap: a network moved off the relays.
    const bool moved = std::filesystem::exists(control.backup_path) && control.backend->direct_interface() &&
                       !control.backend->dns_on_relays();
    std::optional<Result<std::string>> background;
    std::thread watch([&] { background = enable_dns_if_wanted(control, switch_mark(control)); });
    { std::ofstream(release.string()) << ""; }
    hand_back.join();
    watch.join();
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(was_held) << "the hand-back never reached nmcli device reapply";
    EXPECT_TRUE(moved) << "the gap did not read as a moved network";
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(background.has_value()) << (background && *background ? **background : std::string("error"));
    EXPECT_FALSE(std::filesystem::exists(control.backup_path));
    EXPECT_FALSE(control.backend->dns_on_relays());
    EXPECT_EQ(whoami_becomes(net), net);
    settle();
  }
}

// The pid of the bed's NetworkManager (this PID namespace holds only the bed).
std::optional<pid_t> network_manager_pid() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == "NetworkManager") return std::stoi(name);
  }
  return std::nullopt;
}

// Ends the bed's NetworkManager and waits for its end (the process's own
// descriptor turns readable), at most 20 s.  Its /proc entry may stay a
// moment longer, until the bed's init reaps it.
bool stop_network_manager() {
  auto pid = network_manager_pid();
  if (!pid) return false;
  // Through the system call: the C library's header of this name lacks C
  // linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (fd < 0) return false;
  pollfd ended{fd, POLLIN, 0};
  const bool stopped = ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0 &&
                       ::poll(&ended, 1, 20'000) == 1;
  ::close(fd);
  return stopped;
}

TEST_F(NetworkManager, NotRunningKeepsTheBackupAndSaysSo) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Previous);
  ASSERT_TRUE(connect(control));
  settle();
  const std::vector<DnsBackup> recorded = {this->recorded({}, false)};
  ASSERT_EQ(backups_on_disk(control), std::optional(recorded));

  ASSERT_TRUE(stop_network_manager());

  auto r = disable_dns(control);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not handed back. "
            "Try again once NetworkManager runs.");
  // Kept, and marked: the next start finishes the hand-back the user asked for.
  auto marked = recorded;
  marked[0].handing_back = true;
  EXPECT_EQ(backups_on_disk(control), std::optional(marked));
  EXPECT_EQ(control.backend->backups(), marked);
}

// Turns this (forked) process into the desktop user, as as-user.sh does.
void become_desktop_user() {
  const auto uid = static_cast<uid_t>(std::stoul(var("BED_USER_UID")));
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    ::_exit(3);
  }
  ::setenv("HOME", var("BED_HOME").c_str(), 1);
}

// What `step` answers, run as the desktop user in a child process.
std::string as_desktop_user(const std::function<std::string()>& step) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    become_desktop_user();
    const auto text = step();
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the step as the desktop user failed)";
  return text;
}

std::string disconnect_text(const std::filesystem::path& dir, DisconnectMode mode = DisconnectMode::Dhcp) {
  auto control = open_control(dir, mode);
  auto r = disable_dns(control);
  return r ? "ok: " + *r : "error: " + r.error();
}

std::string connect_text(const std::filesystem::path& dir) {
  auto control = open_control(dir, DisconnectMode::Dhcp);
  auto r = connect(control);
  return r ? "ok: " + *r : "error: " + r.error();
}

// The password prompts of `--polkit password` are refused while the value
// lives.
class PasswordRefused {
 public:
  PasswordRefused() { std::ofstream(var("BED_POLKIT_REFUSE")) << ""; }
  ~PasswordRefused() { std::filesystem::remove(var("BED_POLKIT_REFUSE")); }
  PasswordRefused(const PasswordRefused&) = delete;
  PasswordRefused& operator=(const PasswordRefused&) = delete;
};

// NetworkManager taken off the machine: stopped, and nmcli gone.
void remove_network_manager() {
  ASSERT_TRUE(stop_network_manager());
  auto hidden = run_command("mount", {"--bind", "/dev/null", "/usr/bin/nmcli"});
  ASSERT_TRUE(hidden) << hidden.error();
}

// NetworkManager installed and started again, as the bed started it, until
// it shows the device connected.
void start_network_manager_again() {
  auto shown = run_command("umount", {"/usr/bin/nmcli"});
  ASSERT_TRUE(shown) << shown.error();
  const std::string log = var("BED_LOGS") + "/NetworkManager.log";
  auto started = run_command("sh", {"-c", "NetworkManager --debug >>\"$1\" 2>&1 </dev/null &", "sh", log});
  ASSERT_TRUE(started) << started.error();
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto state = run_command("nmcli", {"-g", "GENERAL.STATE", "device", "show", var("BED_DEV")});
    if (state && state->starts_with("100")) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "NetworkManager did not connect the device again";
    std::this_thread::sleep_for(200ms);
  }
}

// The same; it takes the device up again with the profile its keyfile
// holds.
void install_network_manager_again() {
  ASSERT_NO_FATAL_FAILURE(start_network_manager_again());
  settle();
}

// A configuration folder of the desktop user's, where that user's client
// is killed while connected: the DNS stays on the relays.
void killed_while_connected(const ScratchDir& dir, DisconnectMode mode) {
  ASSERT_EQ(var("BED_POLKIT"), "password") << "run with bed.sh --polkit password";
  ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(std::stoul(var("BED_USER_UID"))), static_cast<gid_t>(-1)),
            0);
  in_a_child_that_is_killed([&] {
    become_desktop_user();
    auto control = open_control(dir.path(), mode);
    if (connect(control)) ::kill(::getpid(), SIGKILL);
  });
  settle();
  const std::string relay = var("BED_WHOAMI_RELAY1");
  ASSERT_EQ(whoami_becomes(relay), relay);
}

// The desktop user's client is killed while connected; then NetworkManager
// is stopped and taken off the machine (nmcli gone), leaving the resolver
// on the relays as it last wrote it.  The next disconnect must take the
// relays off through what the machine offers now (the rewrite of
// /etc/resolv.conf, with the administrator's password), or keep the backup
// and say why; it is judged by who answers a lookup.
TEST_F(NetworkManager, RemovedAfterAKillIsHandedBackAnotherWay) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(killed_while_connected(dir, DisconnectMode::Dhcp));
  const std::string relay = var("BED_WHOAMI_RELAY1");
  ASSERT_NO_FATAL_FAILURE(remove_network_manager());
  ASSERT_EQ(whoami(), relay) << "NetworkManager's resolv.conf names the relays:\n" << read_text("/etc/resolv.conf");

  // The password is refused: the backup stays, and lookups stay where the
  // answer says.
  {
    const PasswordRefused refused;
    EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }),
              "error: Administrator permission is needed to change /etc/resolv.conf.");
  }
  // (The file is the user's: read as text, not as a backup file of root's.)
  EXPECT_NE(read_text(dir / "dns_backup.json").find(uuid_), std::string::npos);
  EXPECT_EQ(whoami(), relay);

  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }), "ok: DNS set to 8.8.8.8, 1.1.1.1");
  EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_PUBLIC")), var("BED_WHOAMI_PUBLIC"));
  // The profile itself still names the relays: its backup waits for it.
  EXPECT_NE(read_text(dir / "dns_backup.json").find(uuid_), std::string::npos);
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }),
            "ok: DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(whoami(), var("BED_WHOAMI_PUBLIC"));
}

// As above, then a connect while the view still says connected (the
// refused disconnect): it takes the way the machine offers now, where the
// relays already are.  The disconnect after it must leave lookups with the
// public resolvers, through /etc/resolv.conf (mode nm) or systemd-resolved
// (mode both), not with the relays or with no server at all.
void removed_then_connected_again(const ScratchDir& dir) {
  ASSERT_NO_FATAL_FAILURE(killed_while_connected(dir, DisconnectMode::Dhcp));
  const std::string relay = var("BED_WHOAMI_RELAY1");
  ASSERT_NO_FATAL_FAILURE(remove_network_manager());
  {
    const PasswordRefused refused;
    EXPECT_TRUE(as_desktop_user([&] { return disconnect_text(dir.path()); }).starts_with("error: "));
  }
  EXPECT_EQ(whoami(), relay);

  EXPECT_EQ(as_desktop_user([&] { return connect_text(dir.path()); }),
            "ok: DNS set to KAVRO relays on " + var("BED_DEV"));
  EXPECT_EQ(whoami_becomes(relay), relay);

  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }), "ok: DNS set to 8.8.8.8, 1.1.1.1");
  const std::string pub = var("BED_WHOAMI_PUBLIC");
  EXPECT_EQ(whoami_becomes(pub), pub);
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }),
            "ok: DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(whoami(), pub);
}

TEST_F(NetworkManager, RemovedAfterAKillThenConnectedAgain) {
  ScratchDir dir;
  removed_then_connected_again(dir);
}

TEST_F(Both, RemovedAfterAKillThenConnectedAgain) {
  ScratchDir dir;
  removed_then_connected_again(dir);
}

// A profile with a server of the user's own, handed back past a removed
// NetworkManager by the previous-servers choice: that server answers.  Once
// NetworkManager is back, its keyfile puts the relays in use again; the
// next disconnect must give the profile its own server back.
TEST_F(NetworkManager, RemovedAfterAKillKeepsTheProfilesOwnServer) {
  ASSERT_TRUE(run_command("nmcli", {"connection", "modify", uuid_, "ipv4.dns", "1.1.1.1"}));
  ASSERT_TRUE(run_command("nmcli", {"device", "reapply", var("BED_DEV")}));
  settle();
  const std::string pub = var("BED_WHOAMI_PUBLIC");
  ASSERT_EQ(whoami_becomes(pub), pub);

  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(killed_while_connected(dir, DisconnectMode::Previous));
  ASSERT_NO_FATAL_FAILURE(remove_network_manager());
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path(), DisconnectMode::Previous); }),
            "ok: DNS set to 1.1.1.1");
  EXPECT_EQ(whoami_becomes(pub), pub);

  ASSERT_NO_FATAL_FAILURE(install_network_manager_again());
  const std::string relay = var("BED_WHOAMI_RELAY1");
  ASSERT_EQ(whoami_becomes(relay), relay) << "NetworkManager's keyfile still names the relays";
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path(), DisconnectMode::Previous); }),
            "ok: DNS set to 1.1.1.1");
  EXPECT_EQ(whoami_becomes(pub), pub);
  EXPECT_EQ(nm_connection_dns(uuid_).servers, std::vector<std::string>{"1.1.1.1"});
  EXPECT_FALSE(std::filesystem::exists(dir / "dns_backup.json"));
}

// What the desktop user's client shows: whether the DNS is on the relays.
std::string view_text(const std::filesystem::path& dir) {
  return open_control(dir, DisconnectMode::Dhcp).backend->dns_on_relays() ? "on the relays" : "not on the relays";
}

// The lookups go to none of the relays (after the change has taken, up to
// a minute on a loaded machine): the answers from elsewhere than `allowed`.
std::vector<std::string> lookups_settle_outside(const std::set<std::string>& allowed) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!allowed.contains(whoami()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  return lookups_outside(allowed, 10);
}

// The second link's own address: the default route moves to it when the
// first one's route is deleted (NetworkManager, gone, puts nothing back).
void default_route_to_the_second_link() {
  auto deleted = run_command("ip", {"-4", "route", "del", "default", "dev", var("BED_DEV")});
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(default_route_device(), std::optional<std::string>(var("BED_DEV2")));
}

// Connected on the first device, NetworkManager taken off the machine, then
// the second device holds the default route: systemd-resolved keeps the
// relays, and every name, on the first link, which alone has servers (the
// relays' DNS priority kept the second link's out).  The client must say it is on
// the relays, and a disconnect (straight away, or after a connect on the
// second device) must hand back every link that names a relay; judged by
// who answers a lookup.
TEST_F(Both, RemovedThenTheSecondLinkHasTheDefaultRoute) {
  ASSERT_FALSE(var("BED_DEV2").empty()) << "run with bed.sh --second-link";
  const std::string relay = var("BED_WHOAMI_RELAY1");
  const std::set<std::string> handed_back = {var("BED_WHOAMI_PUBLIC"), var("BED_WHOAMI_SECOND")};
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(killed_while_connected(dir, DisconnectMode::Dhcp));
  ASSERT_NO_FATAL_FAILURE(remove_network_manager());
  ASSERT_NO_FATAL_FAILURE(default_route_to_the_second_link());
  ASSERT_EQ(whoami_becomes(relay), relay) << "the first link keeps the relays and every name";

  EXPECT_EQ(as_desktop_user([&] { return view_text(dir.path()); }), "on the relays");
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }), "ok: DNS set to 8.8.8.8, 1.1.1.1");
  EXPECT_EQ(lookups_settle_outside(handed_back), std::vector<std::string>{});
  EXPECT_EQ(as_desktop_user([&] { return view_text(dir.path()); }), "not on the relays");

  // The relays where NetworkManager left them again, then a connect on the
  // second device, which now holds the default route.
  ASSERT_TRUE(run_command("resolvectl", {"dns", var("BED_DEV"), var("BED_RELAY1"), var("BED_RELAY2")}));
  ASSERT_TRUE(run_command("resolvectl", {"domain", var("BED_DEV"), "~."}));
  ASSERT_EQ(whoami_becomes(relay), relay);
  EXPECT_EQ(as_desktop_user([&] { return connect_text(dir.path()); }),
            "ok: DNS set to KAVRO relays on " + var("BED_DEV2"));
  EXPECT_EQ(lookups_settle_outside({relay, var("BED_WHOAMI_RELAY2")}), std::vector<std::string>{});
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }), "ok: DNS set to 8.8.8.8, 1.1.1.1");
  EXPECT_EQ(lookups_settle_outside(handed_back), std::vector<std::string>{});

  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }),
            "ok: DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(lookups_settle_outside(handed_back), std::vector<std::string>{});
}

// NetworkManager taken off the machine while connected and handed back
// past it, then installed again with a new profile for the device (its
// keyfile made anew, another UUID): nothing names a relay, and a
// disconnect says that nothing was changed, as is the case.
TEST_F(Both, RemovedThenInstalledAgainWithANewProfile) {
  ASSERT_FALSE(var("BED_DEV2").empty()) << "run with bed.sh --second-link";
  const std::set<std::string> network = {var("BED_WHOAMI_NETWORK"), var("BED_WHOAMI_SECOND")};
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(killed_while_connected(dir, DisconnectMode::Dhcp));
  ASSERT_NO_FATAL_FAILURE(remove_network_manager());
  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }), "ok: DNS set to 8.8.8.8, 1.1.1.1");

  // A keyfile made anew, as bed.sh makes the first one: the network's DHCP.
  const std::filesystem::path keyfile = "/etc/NetworkManager/system-connections/bed-wired.nmconnection";
  const std::string new_uuid = "0badc0de-0000-4000-8000-" + uuid_.substr(uuid_.size() - 12);
  ASSERT_NE(new_uuid, uuid_);
  std::filesystem::remove(keyfile);
  std::ofstream(keyfile) << "[connection]\nid=bed-wired\nuuid=" << new_uuid
                         << "\ntype=ethernet\ninterface-name=" << var("BED_DEV")
                         << "\nautoconnect=true\n\n[ipv4]\nmethod=auto\n\n[ipv6]\nmethod=ignore\n";
  std::filesystem::permissions(keyfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_NO_FATAL_FAILURE(start_network_manager_again());
  // NetworkManager takes the device, still configured, as an external
  // connection of its own: the new profile is brought up, as its user would.
  auto up = run_command("nmcli", {"connection", "up", new_uuid});
  ASSERT_TRUE(up) << up.error();
  settle();
  ASSERT_EQ(nm_connection_uuid(var("BED_DEV")), std::optional<std::string>(new_uuid));
  EXPECT_EQ(lookups_settle_outside(network), std::vector<std::string>{});

  EXPECT_EQ(as_desktop_user([&] { return disconnect_text(dir.path()); }),
            "ok: DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(lookups_settle_outside(network), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir / "dns_backup.json"));
}

// A connect that polkit refuses (the password not given) says so in the
// words of a refused hand-back, and leaves nothing behind.
TEST_F(NetworkManager, ConnectRefusedByPolkitSaysSoInWords) {
  ScratchDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(std::stoul(var("BED_USER_UID"))), static_cast<gid_t>(-1)),
            0);
  const std::string net = var("BED_WHOAMI_NETWORK");
  {
    const PasswordRefused refused;
    EXPECT_EQ(as_desktop_user([&] { return connect_text(dir.path()); }),
              "error: Administrator permission is needed to change the DNS settings of the network connection.");
  }
  EXPECT_EQ(whoami(), net);
  EXPECT_FALSE(std::filesystem::exists(dir / "dns_backup.json"));
  EXPECT_EQ(nm_connection_dns(uuid_), (NmDns{{}, false, false, {}, 0}));
}

}  // namespace
}  // namespace kavro
