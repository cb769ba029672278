// systemd-resolved managing the bed's device.  Which relays the bed runs
// (genuine on 53, intercepted on 53 with the genuine answer on 53530,
// intercepted with nothing behind, or silent) is chosen by the ctest
// entry; each test here expects one kind.
#include <gtest/gtest.h>

#include "bed_support.h"
#include "helpers/log_capture.h"

namespace kavro {
namespace {

using namespace bed;

class Resolved : public ::testing::Test {
 protected:
  void SetUp() override {
    use_bed_relays();
    dev_ = var("BED_DEV");
  }
  void expect_relay_kinds(const std::string& kinds) {
    ASSERT_EQ(var("BED_RELAY_KINDS"), kinds) << "this test needs the bed started with --relays " << kinds;
  }
  // The link holds the network's server when the bed starts; a hand-back
  // must leave it there again, not empty after the revert.  (The public
  // row comes last: the link then keeps the public resolvers.)
  std::vector<Row> rows() const {
    const std::string pub = var("BED_WHOAMI_PUBLIC");
    const std::string net = var("BED_WHOAMI_NETWORK");
    const std::vector<std::string> network = {var("BED_NETWORK_DNS")};
    DnsBackup device{dev_, network, false, false, relays()};
    device.method = DnsBackupKind::Interface;
    return {
        {DisconnectMode::Previous, net, device, "DNS set to " + network[0], network, net},
        {DisconnectMode::Dhcp, net, device, "DNS handed back to the network", network, net},
        {DisconnectMode::Public, net, device, "DNS set to 8.8.8.8, 1.1.1.1", public_resolvers(), pub},
    };
  }
  std::string dev_;
};

TEST_F(Resolved, GenuineRelaysOnPort53) {
  expect_relay_kinds("real,real");
  Scenario s;
  s.connect_message = "DNS set to KAVRO relays on " + dev_;
  s.current_during = relays();
  s.during = var("BED_WHOAMI_RELAY1");
  run_rows(s, rows());
}

TEST_F(Resolved, InterceptedPort53MovesToTheAlternatePort) {
  expect_relay_kinds("alt,alt");
  Scenario s;
  s.connect_message = "DNS set to KAVRO relays on " + dev_ +
                      " (udp 53530: this network gives a fake answer on udp 53)";
  s.current_during = relays();
  s.during = var("BED_WHOAMI_ALT1");
  s.check_during = [&](const Row&) {
    auto out = run_command("resolvectl", {"dns", dev_});
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(out->find(var("BED_RELAY1") + ":53530"), std::string::npos) << *out;
  };
  run_rows(s, rows());
}

TEST_F(Resolved, InterceptedPort53WithNothingBehindStaysOnPort53) {
  expect_relay_kinds("fake,fake");
  Scenario s;
  s.connect_message = "DNS set to KAVRO relays on " + dev_;
  s.current_during = relays();
  s.during = var("BED_FAKE_ANSWER");
  run_rows(s, {rows().front()});
}

TEST_F(Resolved, SilentRelaysStayOnPort53) {
  expect_relay_kinds("silent,silent");
  Scenario s;
  s.connect_message = "DNS set to KAVRO relays on " + dev_;
  s.current_during = relays();
  s.check_during = [&](const Row&) {
    auto out = run_command("resolvectl", {"dns", dev_});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->find(":53530"), std::string::npos) << *out;
  };
  run_rows(s, {rows().front()});
}

TEST_F(Resolved, AlternatePortIsSetAgainWhenTheNetworkPutsPort53Back) {
  expect_relay_kinds("alt,alt");
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  const auto answer = whoami();  // what the rows before left
  ScratchDir dir;
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous,
                                    std::make_unique<LinuxDnsBackend>(make_system_host([now] { return *now; })));
  ASSERT_TRUE(connect(control));
  auto& backend = static_cast<LinuxDnsBackend&>(*control.backend);
  ASSERT_TRUE(backend.alt_port());
  auto on_alt_port = [&] {
    auto out = run_command("resolvectl", {"dns", dev_});
    return out && out->find(var("BED_RELAY1") + ":53530") != std::string::npos;
  };

  // Port 53 put back, as a network daemon renewing the link would do.
  std::vector<std::string> args = {"dns", dev_};
  for (const auto& r : relays()) args.push_back(r);
  ASSERT_TRUE(run_command("resolvectl", args));
  ASSERT_FALSE(on_alt_port());

  // Within two minutes of the last setting nothing is done.
  *now += std::chrono::seconds(119);
  backend.reapply_alt_port();
  EXPECT_FALSE(on_alt_port());
  EXPECT_TRUE(backend.alt_port());

  *now += std::chrono::seconds(1);
  backend.reapply_alt_port();
  EXPECT_TRUE(on_alt_port());
  ASSERT_TRUE(backend.alt_port());
  EXPECT_EQ(backend.alt_port()->set_at, *now);
  EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_ALT1")), var("BED_WHOAMI_ALT1"));

  ASSERT_TRUE(disable_dns(control));
  EXPECT_FALSE(backend.alt_port());
  EXPECT_EQ(whoami_becomes(answer), answer);
}

// The client dies at each step of a switch; the next run hands back from
// dns_backup.json alone, and the link gets its servers again.
TEST_F(Resolved, HandBackAfterACrashAtEachStep) {
  const std::string set_relays = "dns -- " + dev_ + " " + var("BED_RELAY1");
  run_crash_points(
      {
          {"after the backup is written", "resolvectl", set_relays, false},
          {"after resolvectl dns", "resolvectl", set_relays, true},
          {"after resolvectl domain", "resolvectl", "domain -- " + dev_, true},
          {"after the switch", "", ""},
      },
      [] {});
}

// While systemctl says that systemd-resolved is starting or stopping, it
// does not count as running: the switch goes through /etc/resolv.conf, and
// lookups work during and after.
TEST_F(Resolved, WhileSystemctlSaysActivatingOrDeactivating) {
  const std::filesystem::path answer_file = var("BED_SYSTEMCTL_ANSWERS") + "/systemd-resolved";
  const auto original = read_text("/etc/resolv.conf");
  const auto answer = whoami();
  for (const char* state : {"activating", "deactivating"}) {
    SCOPED_TRACE(state);
    testing::write_text(answer_file, std::string(state) + "\n");
    ScratchDir dir;
    auto control = open_control(dir.path(), DisconnectMode::Previous);
    auto on = connect(control);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, "DNS set to KAVRO relays on " + dev_);
    DnsBackup file{"/etc/resolv.conf", {"127.0.0.53"}, false, false, relays()};
    file.method = DnsBackupKind::ResolvConf;
    EXPECT_EQ(backups_on_disk(control), std::optional(std::vector<DnsBackup>{file}));
    EXPECT_TRUE(control.backend->dns_on_relays());
    EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_RELAY1")), var("BED_WHOAMI_RELAY1"));
    auto off = disable_dns(control);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, "DNS set to 127.0.0.53");
    EXPECT_EQ(read_text("/etc/resolv.conf"), original);
    EXPECT_EQ(whoami_becomes(answer), answer);
    std::filesystem::remove(answer_file);
  }
}

// The device of a backup disappears (a modem unplugged): the backup can
// never be handed back; it is dropped with a log line.
TEST_F(Resolved, BackupOfAVanishedDeviceIsDropped) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Previous);
  ASSERT_TRUE(connect(control));
  ASSERT_TRUE(run_command("ip", {"link", "del", dev_}));
  testing::LogCapture logs(log::Level::Info);
  auto r = disable_dns(control);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS handed back to the network");
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
  EXPECT_TRUE(control.backend->backups().empty());
  EXPECT_NE(logs.text().find("dns: " + dev_ + " no longer exists; its backup is dropped"), std::string::npos)
      << logs.text();
}

// As the desktop user: setting a link's servers needs an administrator,
// whom no agent asks for here.  Nothing changes and nothing is left to
// hand back (no password dialog at quit either).
TEST_F(Resolved, DesktopUserIsAskedForAnAdministrator) {
  ASSERT_NE(::getuid(), 0u) << "run as the bed's user";
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Previous);
  expect_refused_and_nothing_left(control,
                                  "Administrator permission is needed to change the DNS settings of " + dev_ + ".");
}

}  // namespace
}  // namespace kavro
