#include "dns/linux_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "helpers/linux_fake_host.h"
#include "helpers/log_capture.h"
#include "state/dns_address.h"
#include "state/relay_list.h"

using namespace std::chrono_literals;

namespace kavro {
namespace {

using testing::FakeHost;
using testing::LogCapture;
using testing::relays_joined;

constexpr const char* kUuid = "0f4c8e2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kOtherUuid = "AAAAAAAA-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

struct Machine {
  FakeHost* host;
  LinuxDnsBackend backend;

  Machine() : Machine(std::make_unique<FakeHost>()) {}
  explicit Machine(std::unique_ptr<FakeHost> h) : host(h.get()), backend(std::move(h)) { host->backend = &backend; }
  ~Machine() { EXPECT_TRUE(host->lock_violations.empty()) << host->lock_violations.front(); }

  // NetworkManager manages wlan0 with the given settings, in use.
  void network_manager(NmDns settings) {
    host->uuids["wlan0"] = kUuid;
    host->applied[kUuid] = host->in_use(settings);
    host->profiles[kUuid] = std::move(settings);
  }
  // The backups recorded, each NetworkManager profile among them on the
  // relays as a switch of this client leaves it.
  void left_on_relays(std::vector<DnsBackup> list) {
    for (const auto& b : list) {
      if (!is_nm_uuid(b.interface)) continue;
      const auto relays = b.relays.empty() ? relay_list() : b.relays;
      host->profiles[b.interface] = NmDns{relays, true, true, {}, kNmRelayDnsPriority};
      host->applied[b.interface] = relays;
    }
    backend.set_backups(std::move(list));
  }
  bool ran(const std::string& line) const {
    return std::find(host->log.begin(), host->log.end(), line) != host->log.end();
  }
};

// ---- record_backup --------------------------------------------------------

// A backup as a switch records it: with the way it was made.
DnsBackup made_by(DnsBackupKind method, DnsBackup b) {
  b.method = method;
  return b;
}

DnsBackup with_nm_extras(DnsBackup b, std::vector<std::string> servers6, std::int32_t priority) {
  b.servers6 = std::move(servers6);
  b.dns_priority = priority;
  return b;
}

TEST(RecordBackup, KeepsTheConfigurationFromBeforeTheRelays) {
  const std::string relay = relay_list().front();
  const DnsBackup nm_user{kUuid, {"9.9.9.9"}, true, false};
  struct Case {
    const char* name;
    std::vector<DnsBackup> list;
    DnsBackup added;
    std::vector<DnsBackup> expected;
    bool found_relays = false;
  };
  // Relays set earlier, no longer in the relay list.
  const std::vector<std::string> old_relays = {"198.18.0.1", "198.18.0.2"};
  const DnsBackup nm_on_old{kUuid, {"9.9.9.9"}, true, false, old_relays};
  const Case cases[] = {
      {"first entry is appended", {}, nm_user, {nm_user}},
      {"relay addresses are stripped, order kept",
       {},
       {"/etc/resolv.conf", {"192.168.1.1", relay, "10.0.0.1"}, false, false},
       {{"/etc/resolv.conf", {"192.168.1.1", "10.0.0.1"}, false, false}},
       true},
      {"a second switch while on the relays keeps the first entry",
       {nm_user},
       {kUuid, {relay}, true, true},
       {nm_user},
       true},
      // The relay list changed while connected: what the entry says was set
      // there still counts as relays, and the new relays join them.
      {"relays set earlier count as relays after the list changed",
       {nm_on_old},
       {kUuid, {old_relays[0], old_relays[1]}, true, true, {relay}},
       {{kUuid, {"9.9.9.9"}, true, false, {old_relays[0], old_relays[1], relay}}},
       true},
      {"servers changed by hand replace the entry in its place",
       {{"eth0", {}, false, false}, nm_user},
       {kUuid, {"8.8.4.4"}, false, true},
       {{"eth0", {}, false, false}, {kUuid, {"8.8.4.4"}, false, true}}},
      {"another interface is appended",
       {nm_user},
       {"wlan0", {}, false, false},
       {nm_user, {"wlan0", {}, false, false}}},
      // The backup file was lost while the relays were in place: the flags
      // seen are the client's own, so the entry hands back the network's
      // servers instead of leaving the profile with no DNS at all.
      {"first seen on the relays records the network's own servers",
       {},
       {kUuid, {relay}, true, true},
       {{kUuid, {}, false, false}},
       true},
      {"first seen on the relays: the client's own priority is not the profile's",
       {},
       with_nm_extras({kUuid, {relay}, true, true}, {}, kNmRelayDnsPriority),
       {with_nm_extras({kUuid, {}, false, false}, {}, 0)},
       true},
      // An entry of an older version never changed these settings: what a
      // switch sees now is still the profile's own.
      {"an older entry takes the profile's IPv6 servers and priority",
       {nm_user},
       with_nm_extras({kUuid, {relay}, true, true}, {"fd00::53"}, 10),
       {with_nm_extras(nm_user, {"fd00::53"}, 10)},
       true},
      {"an entry that has them keeps its own",
       {with_nm_extras(nm_user, {"fd00::53"}, 10)},
       with_nm_extras({kUuid, {relay}, true, true}, {}, kNmRelayDnsPriority),
       {with_nm_extras(nm_user, {"fd00::53"}, 10)},
       true},
      // NetworkManager taken off the machine left its resolver on the relays
      // its profile's entry names: a switch made another way finds them
      // there, and they are no original of that way.
      {"relays a profile's entry set are no original of another way",
       {nm_on_old},
       {"/etc/resolv.conf", {old_relays[0], old_relays[1]}, false, false, {relay}},
       {nm_on_old},
       true},
      {"nor of a systemd-resolved link",
       {nm_on_old},
       {"wlan0", {old_relays[1]}, false, false, {relay}},
       {nm_on_old},
       true},
      // A profile's settings are its own: one found on the relays with no
      // entry of its own (its part of the file lost) gets one, or its
      // IPv6 servers and priority set aside by the switch would be lost.
      {"another profile on the relays still gets its own entry",
       {nm_on_old},
       with_nm_extras({kOtherUuid, {old_relays[0]}, true, true, {relay}}, {"fd00::53"}, 10),
       {nm_on_old, with_nm_extras({kOtherUuid, {}, false, false, {relay}}, {"fd00::53"}, 10)},
       true},
      {"relays of another way's entry still leave a new entry",
       {{"/etc/resolv.conf", {}, false, false, old_relays}},
       {"wlan0", {old_relays[0]}, false, false, {relay}},
       {{"/etc/resolv.conf", {}, false, false, old_relays}, {"wlan0", {}, false, false, {relay}}},
       true},
  };
  for (const auto& c : cases) {
    auto list = c.list;
    EXPECT_EQ(record_backup(list, c.added), c.found_relays) << c.name;
    EXPECT_EQ(list, c.expected) << c.name;
  }
}

// ---- parsing and naming ---------------------------------------------------

TEST(DirectInterface, TunnelsAndVirtualDevicesGiveNone) {
  for (const char* dev : {"tun0", "tap1", "wg0", "ppp0", "tailscale0", "nordlynx", "zt3jnp", "docker0"}) {
    EXPECT_EQ(direct_device(std::string(dev)), std::nullopt) << dev;
  }
  for (const char* dev : {"eth0", "wlan0", "enp3s0"}) {
    EXPECT_EQ(direct_device(std::string(dev)), std::optional<std::string>(dev)) << dev;
  }
  EXPECT_EQ(direct_device(std::nullopt), std::nullopt);
}

// ---- enable ---------------------------------------------------------------

TEST(Enable, NetworkManagerRecordsTheProfileAndSetsTheRelays) {
  Machine m;
  m.network_manager({{"192.168.1.1", "1.0.0.1"}, true, false});
  auto r = m.backend.enable();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS set to KAVRO relays on wlan0");
  DnsBackup recorded{kUuid, {"192.168.1.1", "1.0.0.1"}, true, false, relay_list()};
  recorded.servers6 = std::vector<std::string>{};
  recorded.dns_priority = 0;
  recorded.method = DnsBackupKind::NmConnection;
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{recorded});
  // The profile's IPv6 servers are set aside and no other connection's
  // servers get a share of the lookups.
  EXPECT_TRUE(m.ran(std::string("nm_apply ") + kUuid + " [" + relays_joined(",") + "] yes yes v6=[] priority=-2000"));
  EXPECT_EQ(m.host->applied[kUuid], relay_list());
  EXPECT_TRUE(m.ran("resolvectl flush-caches"));
  for (const auto& line : m.host->log) EXPECT_FALSE(line.starts_with("probe")) << line;

  // A second connect keeps what was there before the relays.
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{recorded});
}

TEST(Enable, ResolvConfRecordsTheFileAndRewritesIt) {
  Machine m;
  m.host->resolv_conf = "search lan\nnameserver 192.168.1.1\nnameserver fe80::1%eth0\n";
  auto r = m.backend.enable();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS set to KAVRO relays on wlan0");
  const auto file = made_by(DnsBackupKind::ResolvConf,
                            {"/etc/resolv.conf", {"192.168.1.1"}, false, false, relay_list()});
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{file});
  EXPECT_TRUE(m.ran("rewrite [" + relays_joined(",") + "] keep=yes"));

  // The second switch reads a file of relays only and keeps the first entry.
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{file});

  // An unreadable file still gets its backup (with no servers) and the rewrite.
  Machine unreadable;
  unreadable.host->resolv_conf.reset();
  ASSERT_TRUE(unreadable.backend.enable());
  EXPECT_EQ(unreadable.backend.backups(),
            (std::vector<DnsBackup>{
                made_by(DnsBackupKind::ResolvConf, {"/etc/resolv.conf", {}, false, false, relay_list()})}));
}

TEST(Enable, ResolvedProbesTheRelaysAndMovesToTheAlternatePort) {
  const std::string relay = relay_list().front();
  struct Case {
    ProbeAnswer at53;
    ProbeAnswer at_alt;
    std::string suffix;
    bool alt_set;
  };
  const Case cases[] = {
      {ProbeAnswer::Real, ProbeAnswer::Silent, "", false},
      {ProbeAnswer::Fake, ProbeAnswer::Real, " (udp 53530: this network gives a fake answer on udp 53)", true},
      {ProbeAnswer::Silent, ProbeAnswer::Real, " (udp 53530: this network gives a silent answer on udp 53)", true},
      {ProbeAnswer::Fake, ProbeAnswer::Silent, "", false},
      {ProbeAnswer::Silent, ProbeAnswer::Fake, "", false},
  };
  for (const auto& c : cases) {
    Machine m;
    m.host->route = "dum0";
    m.host->resolved = true;
    m.host->probe_answers = {{53, c.at53}, {ALT_DNS_PORT, c.at_alt}};
    auto r = m.backend.enable();
    ASSERT_TRUE(r) << r.error();
    const auto label = std::string(probe_answer_name(c.at53)) + "/" + std::string(probe_answer_name(c.at_alt));
    EXPECT_EQ(*r, "DNS set to KAVRO relays on dum0" + c.suffix) << label;
    EXPECT_EQ(m.backend.backups(),
              (std::vector<DnsBackup>{made_by(DnsBackupKind::Interface, {"dum0", {}, false, false, relay_list()})}))
        << label;
    EXPECT_TRUE(m.ran("resolvectl dns dum0 " + relays_joined(" "))) << label;
    EXPECT_TRUE(m.ran("resolvectl domain dum0 ~.")) << label;
    EXPECT_TRUE(m.ran("probe " + relay + " 53")) << label;
    EXPECT_EQ(m.ran("probe " + relay + " 53530"), c.at53 != ProbeAnswer::Real) << label;
    EXPECT_EQ(m.ran("resolvectl dns dum0 " + relays_joined(" ", ":53530")), c.alt_set) << label;
    auto alt = m.backend.alt_port();
    EXPECT_EQ(alt.has_value(), c.alt_set) << label;
    if (alt) {
      EXPECT_EQ(alt->link, "dum0");
      EXPECT_EQ(alt->set_at, m.host->clock);
    }
    EXPECT_EQ(m.host->log.back(), "resolvectl flush-caches") << label;
  }
}

TEST(Enable, AlternatePortThatCannotBeSetStillSucceedsWithoutSuffix) {
  Machine m;
  m.host->route = "dum0";
  m.host->resolved = true;
  m.host->probe_answers = {{53, ProbeAnswer::Fake}, {ALT_DNS_PORT, ProbeAnswer::Real}};
  m.host->outputs["resolvectl dns dum0 " + relays_joined(" ", ":53530")] = fail("Failed to set DNS");
  auto r = m.backend.enable();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS set to KAVRO relays on dum0");
  EXPECT_FALSE(m.backend.alt_port());
}

TEST(Enable, NoNetworkConnectionRecordsNothing) {
  Machine m;
  m.host->route.reset();
  auto r = m.backend.enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No network connection was found.");
  EXPECT_TRUE(m.backend.backups().empty());
  EXPECT_TRUE(m.host->log.empty());
}

// A failed switch keeps its backup only when it changed something (the
// machine is read again after the failure); otherwise the backup would
// make later hand-backs change a configuration that was never touched.
TEST(Enable, FailedSwitchKeepsABackupOnlyWhenSomethingChanged) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    std::string error;
    bool kept;
  };
  const std::string set_relays = "resolvectl dns wlan0 " + relays_joined(" ");
  const std::string refused_modify = "Error: Failed to modify connection 'bed': Insufficient privileges";
  const std::string activation = "Error: Connection activation failed.";
  const std::string pkexec_refused = "Administrator permission is needed to change /etc/resolv.conf.";
  const std::string script_failed = "/etc/resolv.conf could not be changed (exit Some(1)): rm: denied";
  const Case cases[] = {
      {"nmcli modify refused",
       [&](Machine& m) {
         m.network_manager({{"192.168.1.1"}, false, false});
         m.host->nm_apply_error = refused_modify;
       },
       "Administrator permission is needed to change the DNS settings of the network connection.", false},
      {"profile modified, reapply and up failed",
       [&](Machine& m) {
         m.network_manager({{"192.168.1.1"}, false, false});
         m.host->nm_apply_error = activation;
         m.host->nm_apply_fails_after_modify = true;
       },
       activation, true},
      {"resolvectl dns needs an administrator",
       [&](Machine& m) {
         m.host->resolved = true;
         m.host->outputs[set_relays] = fail("Failed to set DNS configuration: Interactive authentication required.");
       },
       "Administrator permission is needed to change the DNS settings of wlan0.", false},
      {"resolvectl dns refused by polkit",
       [&](Machine& m) {
         m.host->resolved = true;
         m.host->outputs[set_relays] = fail("Failed to set DNS configuration: Access denied");
       },
       "Administrator permission is needed to change the DNS settings of wlan0.", false},
      {"resolvectl dns failed otherwise",
       [&](Machine& m) {
         m.host->resolved = true;
         m.host->outputs[set_relays] = fail("Failed to set DNS configuration: Link wlan0 not known");
       },
       "The DNS could not be changed (NetworkManager or systemd-resolved is needed): Failed to set DNS "
       "configuration: Link wlan0 not known",
       false},
      {"pkexec refused", [&](Machine& m) { m.host->rewrite_error = pkexec_refused; }, pkexec_refused, false},
      {"script failed after replacing the file",
       [&](Machine& m) {
         m.host->rewrite_error = script_failed;
         m.host->rewrite_fails_after_writing = true;
       },
       script_failed, true},
  };
  for (const auto& c : cases) {
    Machine m;
    c.setup(m);
    auto r = m.backend.enable();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(m.backend.backups().size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_FALSE(m.ran("resolvectl flush-caches")) << c.name;
  }
}

TEST(Enable, FailedSwitchWhileOnTheRelaysKeepsTheEarlierBackup) {
  Machine m;
  m.network_manager({{"192.168.1.1"}, false, false});
  ASSERT_TRUE(m.backend.enable());
  const auto recorded = m.backend.backups();
  m.host->nm_apply_error = "Error: Connection activation failed.";
  ASSERT_FALSE(m.backend.enable());
  EXPECT_EQ(m.backend.backups(), recorded);
}

// The backup reaches the sink (dns_backup.json) before the program that
// changes the machine runs, so a crash in between can still hand back.
TEST(Enable, BackupIsHandedOnBeforeTheMachineChanges) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    std::string change;  // the program that changes the machine
    std::string interface;
  };
  const Case cases[] = {
      {"NetworkManager",
       [](Machine& m) {
         m.network_manager({{"192.168.1.1"}, false, false});
       },
       std::string("nm_apply ") + kUuid, kUuid},
      {"systemd-resolved", [](Machine& m) { m.host->resolved = true; }, "resolvectl dns wlan0 " + relays_joined(" "),
       "wlan0"},
      {"resolv.conf", [](Machine&) {}, "rewrite [" + relays_joined(",") + "] keep=yes", "/etc/resolv.conf"},
  };
  for (const auto& c : cases) {
    Machine m;
    c.setup(m);
    std::vector<DnsBackup> handed_on;
    m.backend.set_backup_sink([&](const std::vector<DnsBackup>& list) { handed_on = list; });
    bool checked = false;
    m.host->on_run = [&](const std::string& line) {
      if (!line.starts_with(c.change)) return;
      checked = true;
      ASSERT_EQ(handed_on.size(), 1u) << c.name;
      EXPECT_EQ(handed_on[0].interface, c.interface) << c.name;
      EXPECT_EQ(handed_on[0].relays, relay_list()) << c.name;
    };
    ASSERT_TRUE(m.backend.enable()) << c.name;
    EXPECT_TRUE(checked) << c.name;
  }
}

TEST(Enable, ClearsAnEarlierAlternatePortRecord) {
  Machine m;
  m.host->route = "dum0";
  m.host->resolved = true;
  m.host->probe_answers = {{53, ProbeAnswer::Silent}, {ALT_DNS_PORT, ProbeAnswer::Real}};
  ASSERT_TRUE(m.backend.enable());
  ASSERT_TRUE(m.backend.alt_port());
  m.host->probe_answers = {{53, ProbeAnswer::Real}};
  ASSERT_TRUE(m.backend.enable());
  EXPECT_FALSE(m.backend.alt_port());
}

// ---- disable --------------------------------------------------------------

TEST(Disable, HandsBackEachKindByTheChoice) {
  // What the resolv.conf rewrite has left on the machine.
  enum class Left { Nothing, SavedCopy, OwnFileOnly };
  struct Case {
    const char* name;
    DnsBackup backup;
    Left left;
    DisconnectMode mode;
    std::vector<std::string> expected_log;
    std::string message;
  };
  const std::string uuid = kUuid;
  const DnsBackup file{"/etc/resolv.conf", {"192.168.1.1"}, false, false};
  const DnsBackup link{"dum0", {"192.0.2.1"}, false, false};
  const Case cases[] = {
      {"resolv.conf public",
       file,
       Left::SavedCopy,
       DisconnectMode::Public,
       {"rewrite [8.8.8.8,1.1.1.1] keep=no", "resolvectl flush-caches"},
       "DNS set to 8.8.8.8, 1.1.1.1"},
      {"resolv.conf previous",
       file,
       Left::SavedCopy,
       DisconnectMode::Previous,
       {"rewrite [] keep=no", "resolvectl flush-caches"},
       "DNS set to 192.168.1.1"},
      {"resolv.conf dhcp",
       file,
       Left::SavedCopy,
       DisconnectMode::Dhcp,
       {"rewrite [] keep=no", "resolvectl flush-caches"},
       "DNS handed back to the network"},
      // No saved file: the public resolvers are written, and the message
      // names them rather than the servers of the choice.
      {"resolv.conf previous, saved file gone",
       file,
       Left::OwnFileOnly,
       DisconnectMode::Previous,
       {"rewrite [] keep=no", "rewrite [8.8.8.8,1.1.1.1] keep=no", "resolvectl flush-caches"},
       "DNS set to 8.8.8.8, 1.1.1.1"},
      {"resolv.conf dhcp, saved file gone",
       {"/etc/resolv.conf", {}, false, false},
       Left::OwnFileOnly,
       DisconnectMode::Dhcp,
       {"rewrite [] keep=no", "rewrite [8.8.8.8,1.1.1.1] keep=no", "resolvectl flush-caches"},
       "DNS set to 8.8.8.8, 1.1.1.1"},
      // The switch never reached the file (it was refused, or the client
      // ended before): nothing is written, and no password asked for.
      {"resolv.conf untouched, previous",
       file,
       Left::Nothing,
       DisconnectMode::Previous,
       {"resolvectl flush-caches"},
       "DNS handed back to the network"},
      {"resolv.conf untouched, public",
       file,
       Left::Nothing,
       DisconnectMode::Public,
       {"resolvectl flush-caches"},
       "DNS handed back to the network"},
      {"nm public",
       {uuid, {"192.168.1.1"}, false, true},
       Left::Nothing,
       DisconnectMode::Public,
       {"nm_check " + uuid, "nm_apply " + uuid + " [8.8.8.8,1.1.1.1] yes yes", "resolvectl flush-caches"},
       "DNS set to 8.8.8.8, 1.1.1.1"},
      {"nm previous",
       {uuid, {"192.168.1.1", "1.0.0.1"}, true, false},
       Left::Nothing,
       DisconnectMode::Previous,
       {"nm_check " + uuid, "nm_apply " + uuid + " [192.168.1.1,1.0.0.1] yes no", "resolvectl flush-caches"},
       "DNS set to 192.168.1.1, 1.0.0.1"},
      {"nm dhcp",
       {uuid, {"192.168.1.1"}, true, true},
       Left::Nothing,
       DisconnectMode::Dhcp,
       {"nm_check " + uuid, "nm_apply " + uuid + " [] no yes", "resolvectl flush-caches"},
       "DNS handed back to the network"},
      {"resolved public",
       link,
       Left::Nothing,
       DisconnectMode::Public,
       {"resolvectl revert dum0", "resolvectl dns dum0 8.8.8.8 1.1.1.1", "resolvectl flush-caches"},
       "DNS set to 8.8.8.8, 1.1.1.1"},
      // A revert leaves the link with no servers of its own: those it had
      // before the relays are set again.
      {"resolved previous",
       link,
       Left::Nothing,
       DisconnectMode::Previous,
       {"resolvectl revert dum0", "resolvectl dns dum0 192.0.2.1", "resolvectl flush-caches"},
       "DNS set to 192.0.2.1"},
      {"resolved dhcp",
       link,
       Left::Nothing,
       DisconnectMode::Dhcp,
       {"resolvectl revert dum0", "resolvectl dns dum0 192.0.2.1", "resolvectl flush-caches"},
       "DNS handed back to the network"},
      {"resolved previous, link had none",
       {"dum0", {}, false, false},
       Left::Nothing,
       DisconnectMode::Previous,
       {"resolvectl revert dum0", "resolvectl flush-caches"},
       "DNS handed back to the network"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.host->resolv_saved = c.left == Left::SavedCopy;
    if (c.left != Left::Nothing)
      m.host->resolv_conf = "# Written by KAVRO\nnameserver " + relay_list().front() + "\n";
    m.left_on_relays({c.backup});
    auto r = m.backend.disable(c.mode);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.message) << c.name;
    EXPECT_EQ(m.host->log, c.expected_log) << c.name;
    EXPECT_TRUE(m.backend.backups().empty()) << c.name;
  }
}

// dns_backup.json may have been edited: only addresses reach nmcli and
// resolvectl.
TEST(Disable, ServersFromTheFileMustBeAddresses) {
  const std::string uuid = kUuid;
  struct Case {
    const char* name;
    DnsBackup backup;
    std::vector<std::string> expected_log;
  };
  const std::vector<std::string> odd = {"--help", "1.1.1.1", "9.9.9.9 ipv4.method disabled", "", "1.1.1.1:53"};
  const Case cases[] = {
      {"NetworkManager",
       {uuid, odd, true, false},
       {"nm_check " + uuid, "nm_apply " + uuid + " [1.1.1.1] yes no", "resolvectl flush-caches"}},
      // None left: the network's servers rather than a profile without any.
      {"NetworkManager, none left",
       {uuid, {"-x", "a,b"}, true, false},
       {"nm_check " + uuid, "nm_apply " + uuid + " [] no no", "resolvectl flush-caches"}},
      {"systemd-resolved",
       {"dum0", odd, false, false},
       {"resolvectl revert dum0", "resolvectl dns dum0 1.1.1.1", "resolvectl flush-caches"}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.left_on_relays({c.backup});
    auto r = m.backend.disable(DisconnectMode::Previous);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(m.host->log, c.expected_log) << c.name;
  }
}

// Backups of something gone, with nothing the machine uses on the relays:
// an interface or profile that no longer exists can never be handed back,
// and its backup is dropped; a profile whose NetworkManager was taken off
// the machine comes back with it, on the relays, and its backup stays.
// Either counts as handed back.
TEST(Disable, BackupOfSomethingGoneIsDropped) {
  struct Case {
    const char* name;
    DnsBackup backup;
    std::function<void(Machine&)> setup;
    std::string outcome = "DNS handed back to the network";
    bool kept = false;
    std::string logged = "its backup is dropped";
  };
  const Case cases[] = {
      {"device no longer exists",
       {"usb0", {"192.168.8.1"}, false, false},
       [](Machine& m) { m.host->gone.insert("usb0"); }},
      // NetworkManager installed again with a new profile: nothing of the
      // old one is on the relays, and nothing is changed.
      {"profile no longer exists",
       {kUuid, {"192.168.8.1"}, false, false},
       [](Machine& m) { m.host->profile_checks[kUuid] = NmProfileState::Gone; },
       "DNS is not on the KAVRO relays; nothing was changed"},
      {"NetworkManager no longer installed",
       {kUuid, {"192.168.8.1"}, false, false},
       [](Machine& m) { m.host->profile_checks[kUuid] = NmProfileState::NoNetworkManager; },
       "DNS is not on the KAVRO relays; nothing was changed",
       true,
       "is kept for its profile"},
  };
  for (const auto& c : cases) {
    Machine m;
    c.setup(m);
    LogCapture logs;
    m.left_on_relays({c.backup});
    auto r = m.backend.disable(DisconnectMode::Previous);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.outcome) << c.name;
    EXPECT_EQ(m.backend.backups(), c.kept ? std::vector<DnsBackup>{c.backup} : std::vector<DnsBackup>{}) << c.name;
    EXPECT_NE(logs.text().find(c.logged), std::string::npos) << c.name;
    for (const auto& line : m.host->log) {
      EXPECT_FALSE(line.starts_with("nm_apply") || line.starts_with("resolvectl dns")) << c.name << ": " << line;
    }
  }
}

// NetworkManager taken off the machine after the client was killed while
// connected: what it last wrote still sends every lookup to the relays, and
// its record in /run still says that it manages the device.  The backup is
// done with only once nothing names a relay: the DNS goes back the way the
// machine offers now, else the backup stays with a sentence that says why.
TEST(Disable, NetworkManagerRemovedHandsBackTheWayTheMachineOffers) {
  const std::string written_by_nm = "# Generated by NetworkManager\nnameserver " + relay_list().front() + "\n";
  struct Case {
    const char* name;
    std::vector<DnsBackup> backups;  // none: the backup file was lost too
    DisconnectMode mode;
    std::function<void(Machine&)> setup;
    std::vector<std::string> changes;  // rewrites and resolvectl changes, in order
    Result<std::string> outcome;
  };
  const DnsBackup from_network{kUuid, {}, false, false};
  const DnsBackup own_server{kUuid, {"9.9.9.9"}, true, false};
  const auto nothing = [](Machine&) {};
  const Case cases[] = {
      {"resolv.conf, the network's servers: the public resolvers",
       {from_network},
       DisconnectMode::Previous,
       nothing,
       {"rewrite [8.8.8.8,1.1.1.1] keep=no"},
       std::string("DNS set to 8.8.8.8, 1.1.1.1")},
      {"resolv.conf, the profile's own server",
       {own_server},
       DisconnectMode::Previous,
       nothing,
       {"rewrite [9.9.9.9] keep=no"},
       std::string("DNS set to 9.9.9.9")},
      {"resolv.conf, the network's choice keeps the profile's own server",
       {own_server},
       DisconnectMode::Dhcp,
       nothing,
       {"rewrite [9.9.9.9] keep=no"},
       std::string("DNS set to 9.9.9.9")},
      {"resolv.conf, the public choice",
       {own_server},
       DisconnectMode::Public,
       nothing,
       {"rewrite [8.8.8.8,1.1.1.1] keep=no"},
       std::string("DNS set to 8.8.8.8, 1.1.1.1")},
      {"systemd-resolved runs",
       {from_network},
       DisconnectMode::Dhcp,
       [](Machine& m) {
         m.host->resolved = true;
         m.host->resolv_conf = "nameserver 127.0.0.53\n";
         m.host->links["wlan0"] = relay_list();
       },
       {"resolvectl revert wlan0", "resolvectl dns wlan0 8.8.8.8 1.1.1.1"},
       std::string("DNS set to 8.8.8.8, 1.1.1.1")},
      {"the password is refused",
       {from_network},
       DisconnectMode::Previous,
       [](Machine& m) { m.host->rewrite_error = "Administrator permission is needed to change /etc/resolv.conf."; },
       {"rewrite [8.8.8.8,1.1.1.1] keep=no"},
       fail("Administrator permission is needed to change /etc/resolv.conf.")},
      {"something else rewrote the file since",
       {from_network},
       DisconnectMode::Previous,
       [](Machine& m) { m.host->resolv_conf = "nameserver 192.168.1.1\n"; },
       {},
       std::string("DNS is not on the KAVRO relays; nothing was changed")},
      {"the backup file was lost too",
       {},
       DisconnectMode::Previous,
       nothing,
       {"rewrite [] keep=no", "rewrite [8.8.8.8,1.1.1.1] keep=no"},
       std::string("DNS set to 8.8.8.8, 1.1.1.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.left_on_relays(c.backups);
    m.host->nm_present = false;
    m.host->nm_managed_devices = {"wlan0"};
    m.host->resolv_conf = written_by_nm;
    c.setup(m);
    auto r = m.backend.disable(c.mode);
    EXPECT_EQ(r.has_value(), c.outcome.has_value()) << (r ? *r : r.error());
    if (r.has_value() != c.outcome.has_value()) continue;
    if (r) EXPECT_EQ(*r, *c.outcome);
    else EXPECT_EQ(r.error(), c.outcome.error());
    std::vector<std::string> changes;
    for (const auto& line : m.host->log) {
      if (line.starts_with("rewrite") || line.starts_with("resolvectl revert") || line.starts_with("resolvectl dns "))
        if (line != "resolvectl dns wlan0") changes.push_back(line);
    }
    EXPECT_EQ(changes, c.changes);
    // The profile's entry stays either way: a NetworkManager installed
    // again brings the profile back on the relays.
    EXPECT_EQ(m.backend.backups(), c.backups);
    EXPECT_EQ(m.backend.dns_on_relays(), !r);
  }
}

// NetworkManager taken off the machine while on the relays, then a connect
// the way the machine offers now, where the relays already are; or entries
// an older version recorded that way.  The device goes back once, as the
// profile's entry says, and lookups leave the relays.
TEST(Disable, NetworkManagerRemovedThenConnectedAnotherWay) {
  const auto relays = relay_list();
  const std::string written_by_nm = "# Generated by NetworkManager\nnameserver " + relays.front() + "\n";
  DnsBackup profile{kUuid, {}, false, false, relays};
  profile.method = DnsBackupKind::NmConnection;
  DnsBackup file{"/etc/resolv.conf", {}, false, false, relays};
  file.method = DnsBackupKind::ResolvConf;
  DnsBackup link{"wlan0", {}, false, false, relays};
  link.method = DnsBackupKind::Interface;
  struct Case {
    const char* name;
    bool resolved;
    std::vector<DnsBackup> older;  // none: this version connects
  };
  const Case cases[] = {
      {"resolv.conf, connected again", false, {}},
      {"resolv.conf, an older version's entries", false, {profile, file}},
      {"resolv.conf, an older version's entries, the file's first", false, {file, profile}},
      {"systemd-resolved, connected again", true, {}},
      {"systemd-resolved, an older version's entries", true, {profile, link}},
      {"systemd-resolved, an older version's entries, the link's first", true, {link, profile}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.host->nm_present = false;
    m.host->nm_managed_devices = {"wlan0"};
    m.host->resolved = c.resolved;
    if (c.resolved) {
      m.host->resolv_conf = "nameserver 127.0.0.53\n";
      m.host->links["wlan0"] = relays;
    } else {
      m.host->resolv_conf = written_by_nm;
    }
    if (c.older.empty()) {
      m.backend.set_backups({profile});
      auto on = m.backend.enable();
      EXPECT_TRUE(on) << on.error();
      EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{profile});
    } else {
      // That version saved NetworkManager's file, naming the relays.
      if (!c.resolved) EXPECT_TRUE(m.host->rewrite_resolv_conf(relays, true));
      m.backend.set_backups(c.older);
    }
    EXPECT_TRUE(m.backend.dns_on_relays());

    auto off = m.backend.disable(DisconnectMode::Dhcp);
    EXPECT_EQ(off.value_or("error: " + (off ? std::string() : off.error())), "DNS set to 8.8.8.8, 1.1.1.1");
    if (c.resolved) EXPECT_EQ(m.host->links["wlan0"], (std::vector<std::string>{"8.8.8.8", "1.1.1.1"}));
    else EXPECT_EQ(m.host->resolv_conf, "# Written by KAVRO\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");
    EXPECT_FALSE(m.backend.dns_on_relays());
    EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{profile});
  }
}

// NetworkManager taken off the machine while on the relays, then another
// device takes the default route: systemd-resolved keeps the relays, and
// every name, on the first link, or NetworkManager's file names them.  The
// view says connected, and the disconnect (also after a connect on the
// second device) hands back every link that names a relay, whichever
// holds the default route.
TEST(Disable, NetworkManagerRemovedWhileAnotherDeviceHasTheDefaultRoute) {
  const auto relays = relay_list();
  DnsBackup profile{kUuid, {}, false, false, relays};
  profile.method = DnsBackupKind::NmConnection;
  const std::vector<std::string> public_resolvers = {"8.8.8.8", "1.1.1.1"};
  struct Case {
    const char* name;
    bool resolved;
    bool connect_first;  // a connect on the second device before the disconnect
  };
  const Case cases[] = {
      {"systemd-resolved", true, false},
      {"systemd-resolved, connected again on the second device", true, true},
      {"resolv.conf", false, false},
      {"resolv.conf, connected again on the second device", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.left_on_relays({profile});
    m.host->nm_present = false;
    m.host->nm_managed_devices = {"dum0", "dum1"};
    m.host->route = "dum1";
    m.host->resolved = c.resolved;
    if (c.resolved) {
      m.host->resolv_conf = "nameserver 127.0.0.53\n";
      m.host->links["dum0"] = relays;
      m.host->links["dum1"] = {"100.64.0.1"};
    } else {
      m.host->resolv_conf = "# Generated by NetworkManager\nnameserver " + relays.front() +
                            "\nnameserver 100.64.0.1\n";
    }
    EXPECT_TRUE(m.backend.dns_on_relays());
    if (c.connect_first) {
      auto on = m.backend.enable();
      ASSERT_TRUE(on) << on.error();
      EXPECT_EQ(*on, "DNS set to KAVRO relays on dum1");
    }

    auto off = m.backend.disable(DisconnectMode::Dhcp);
    ASSERT_TRUE(off) << off.error();
    EXPECT_NE(*off, "DNS is not on the KAVRO relays; nothing was changed");
    EXPECT_FALSE(m.backend.dns_on_relays());
    if (c.resolved) {
      EXPECT_EQ(m.host->links["dum0"], public_resolvers);
      // The second device's own server, which its entry knew, goes back.
      EXPECT_EQ(m.host->links["dum1"], std::vector<std::string>{"100.64.0.1"});
    } else {
      EXPECT_EQ(m.host->resolv_conf, "# Written by KAVRO\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n");
    }
    EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{profile});
    off = m.backend.disable(DisconnectMode::Dhcp);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, "DNS is not on the KAVRO relays; nothing was changed");
  }
}

// A hand-back past a removed NetworkManager that the programs take but
// that leaves a relay named (the link's daemon set it again at once) is not
// done: the entry stays and the user is told.
TEST(Disable, NetworkManagerRemovedAndARelayStaysNamedAfterTheHandBack) {
  Machine m;
  DnsBackup profile{kUuid, {}, false, false, relay_list()};
  profile.method = DnsBackupKind::NmConnection;
  m.left_on_relays({profile});
  m.host->nm_present = false;
  m.host->resolved = true;
  m.host->resolv_conf = "nameserver 127.0.0.53\n";
  m.host->links["wlan0"] = relay_list();
  m.host->outputs["resolvectl dns wlan0"] = "Link 2 (wlan0): " + relays_joined(" ");
  auto off = m.backend.disable(DisconnectMode::Dhcp);
  ASSERT_FALSE(off) << *off;
  EXPECT_EQ(off.error(),
            "The DNS of wlan0 still goes to the KAVRO relays after it was handed back through systemd-resolved. Try "
            "to disconnect again in a moment.");
  EXPECT_TRUE(m.ran("resolvectl dns wlan0 8.8.8.8 1.1.1.1"));
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{profile});
  EXPECT_TRUE(m.backend.dns_on_relays());
}

// What a bug report about a hand-back needs, at info level: what the
// switch replaced, the disconnect's choice, and one line per entry with the
// way and what was written (or why not).
TEST(Disable, EachEntryHandedBackIsLogged) {
  const std::string info = "[INFO][desktop_lib::dns::linux] dns: ";
  const auto relays = relay_list();
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    DisconnectMode mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"systemd-resolved",
       [](Machine& m) {
         m.host->resolved = true;
         m.host->links["wlan0"] = {"192.168.1.1"};
         ASSERT_TRUE(m.backend.enable());
       },
       DisconnectMode::Previous,
       {"the switch on wlan0 replaces the link's servers 192.168.1.1",
        "handing back by the disconnect choice previous: 1 recorded entry",
        "hand-back of wlan0 (systemd-resolved): reverted, then given 192.168.1.1"}},
      {"NetworkManager",
       [](Machine& m) {
         m.network_manager({{"9.9.9.9"}, true, false});
         ASSERT_TRUE(m.backend.enable());
       },
       DisconnectMode::Dhcp,
       {"the switch on wlan0 replaces the profile " + std::string(kUuid) +
            ": ipv4.dns 9.9.9.9, the network's servers ignored, ipv6.dns (none), ipv4.dns-priority 0",
        "handing back by the disconnect choice dhcp: 1 recorded entry",
        "hand-back of " + std::string(kUuid) +
            " (networkmanager): the profile given ipv4.dns (none), ipv4.ignore-auto-dns no, ipv6.ignore-auto-dns "
            "no, ipv6.dns (none), ipv4.dns-priority 0, reapplied"}},
      {"past a removed NetworkManager, two links",
       [&](Machine& m) {
         DnsBackup profile{kUuid, {}, false, false, relays};
         profile.method = DnsBackupKind::NmConnection;
         m.left_on_relays({profile});
         m.host->nm_present = false;
         m.host->resolved = true;
         m.host->route = "dum1";
         m.host->links["dum0"] = relays;
         m.host->links["dum1"] = {"100.64.0.1"};
         ASSERT_TRUE(m.backend.enable());
       },
       DisconnectMode::Dhcp,
       {"the switch on dum1 replaces the link's servers 100.64.0.1",
        "handing back by the disconnect choice dhcp: 2 recorded entries",
        "hand-back of " + std::string(kUuid) +
            " (networkmanager): dum1 through systemd-resolved: reverted, then given 100.64.0.1; dum0 through "
            "systemd-resolved: reverted, then given 8.8.8.8, 1.1.1.1; the entry is kept for its profile; with the "
            "entry of dum1"}},
      {"refused",
       [](Machine& m) {
         m.host->resolv_conf = "nameserver 192.168.1.1\n";
         ASSERT_TRUE(m.backend.enable());
         m.host->rewrite_error = "Administrator permission is needed to change /etc/resolv.conf.";
       },
       DisconnectMode::Previous,
       {"the switch on wlan0 replaces the servers of /etc/resolv.conf 192.168.1.1",
        "handing back by the disconnect choice previous: 1 recorded entry",
        "hand-back of /etc/resolv.conf (resolv.conf): not handed back: Administrator permission is needed to "
        "change /etc/resolv.conf."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Machine m;
    c.setup(m);
    (void)m.backend.disable(c.mode);
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      const auto found = logs.text().find(info + line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\nin order, in:\n" << logs.text();
      at = found;
    }
  }
}

// The profile's own server, handed back past a removed NetworkManager, goes
// back to the profile too once NetworkManager is installed again (its file
// still names the relays).
TEST(Disable, ProfilesOwnServerOutlivesARemovedNetworkManager) {
  Machine m;
  DnsBackup profile{kUuid, {"9.9.9.9"}, false, false, relay_list()};
  profile.method = DnsBackupKind::NmConnection;
  m.left_on_relays({profile});
  m.host->nm_present = false;
  m.host->nm_managed_devices = {"wlan0"};
  m.host->resolv_conf = "# Generated by NetworkManager\nnameserver " + relay_list().front() + "\n";
  auto off = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "DNS set to 9.9.9.9");
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{profile});

  m.host->nm_present = true;
  m.host->uuids["wlan0"] = kUuid;
  ASSERT_TRUE(m.backend.dns_on_relays());
  off = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "DNS set to 9.9.9.9");
  EXPECT_EQ(m.host->profiles[kUuid].servers, std::vector<std::string>{"9.9.9.9"});
  EXPECT_TRUE(m.backend.backups().empty());
  EXPECT_FALSE(m.backend.dns_on_relays());
}

// A profile deleted while on the relays, and another profile on its device
// with an entry of its own (a switch after the network moved): that entry,
// not a blank one, hands the device back, whichever comes first in the list.
TEST(Disable, GoneProfileLeavesTheNextProfileItsOwnServers) {
  DnsBackup gone{kUuid, {}, false, false, relay_list()};
  gone.method = DnsBackupKind::NmConnection;
  DnsBackup next{kOtherUuid, {"9.9.9.9"}, true, false, relay_list()};
  next.method = DnsBackupKind::NmConnection;
  next.dns_priority = 0;
  for (const auto& order : {std::vector<DnsBackup>{gone, next}, std::vector<DnsBackup>{next, gone}}) {
    SCOPED_TRACE(order.front().interface);
    Machine m;
    m.left_on_relays(order);
    m.host->profile_checks[kUuid] = NmProfileState::Gone;
    m.host->uuids["wlan0"] = kOtherUuid;
    auto off = m.backend.disable(DisconnectMode::Previous);
    ASSERT_TRUE(off) << off.error();
    const auto& profile = m.host->profiles[kOtherUuid];
    EXPECT_EQ(profile.servers, std::vector<std::string>{"9.9.9.9"});
    EXPECT_TRUE(profile.ignore_auto);
    EXPECT_EQ(profile.priority, 0);
    EXPECT_FALSE(m.backend.dns_on_relays());
    EXPECT_TRUE(m.backend.backups().empty());
  }
}

TEST(Disable, RelayAddressesNeverReachTheResolver) {
  Machine m;
  const std::string relay = relay_list().front();
  m.left_on_relays({{kUuid, {relay, "192.168.1.1"}, false, false}});
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS set to 192.168.1.1");
  EXPECT_TRUE(m.ran(std::string("nm_apply ") + kUuid + " [192.168.1.1] no no"));
}

// A hand-back that NetworkManager or systemd-resolved refuses keeps the
// backup for a later one, and says why in a sentence the user can act on
// rather than in the program's words.
TEST(Disable, RefusedHandBackKeepsTheBackupAndSaysWhy) {
  const DnsBackup profile{kUuid, {"192.168.1.1"}, false, false};
  const DnsBackup link{"dum0", {"192.0.2.1"}, false, false};
  const std::string nm_down =
      "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not handed back. Try "
      "again once NetworkManager runs.";
  const std::string resolved_down =
      "systemd-resolved manages the DNS of dum0 but is not running now, so the DNS was not handed back. Try again "
      "once systemd-resolved runs.";
  struct Case {
    const char* name;
    DnsBackup backup;
    std::function<void(Machine&)> setup;
    std::string error;
  };
  const Case cases[] = {
      // nmcli exits 8 when NetworkManager does not run: the profile still
      // holds the relays, and NetworkManager puts them back when it starts.
      {"NetworkManager stopped", profile,
       [](Machine& m) {
         m.host->nm_up = false;
         m.host->profile_checks[kUuid] = fail("Error: NetworkManager is not running.");
       },
       nm_down},
      {"NetworkManager stops during the hand-back", profile,
       [](Machine& m) {
         m.host->nm_apply_error = "Error: NetworkManager is not running.";
         m.host->on_run = [&m](const std::string& line) {
           if (line.starts_with("nm_apply")) m.host->nm_up = false;
         };
       },
       nm_down},
      {"NetworkManager asks for a password", profile,
       [](Machine& m) {
         m.host->nm_apply_error = "Error: Failed to modify connection 'bed-wired': Insufficient privileges";
       },
       "Administrator permission is needed to change the DNS settings of the network connection."},
      {"NetworkManager cannot be asked", profile,
       [](Machine& m) { m.host->profile_checks[kUuid] = fail("nmcli failed (killed)"); },
       "NetworkManager could not be asked about the connection (nmcli failed (killed)). Try to disconnect again in "
       "a moment."},
      {"systemd-resolved stopped", link,
       [](Machine& m) {
         m.host->outputs["resolvectl revert dum0"] = fail(
             "Failed to revert interface configuration: Launch helper exited with unknown return code 1");
       },
       resolved_down},
      {"systemd-resolved asks for a password", link,
       [](Machine& m) {
         m.host->resolved = true;
         m.host->outputs["resolvectl revert dum0"] = fail(
             "Failed to revert interface configuration: Interactive authentication required.");
       },
       "Administrator permission is needed to change the DNS settings of dum0."},
      {"systemd-resolved reverts but refuses the servers", link,
       [](Machine& m) {
         m.host->resolved = true;
         m.host->outputs["resolvectl dns dum0 192.0.2.1"] = fail("Failed to set DNS configuration: Access denied");
       },
       "Administrator permission is needed to change the DNS settings of dum0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.left_on_relays({c.backup});
    c.setup(m);
    auto r = m.backend.disable(DisconnectMode::Previous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{c.backup});
    EXPECT_EQ(m.host->log.back(), "resolvectl flush-caches");
  }
}

TEST(Disable, FirstErrorIsReportedAndOnlyFailedBackupsStay) {
  Machine m;
  const DnsBackup failing{"dum0", {}, false, false};
  const DnsBackup fine{kOtherUuid, {"10.0.0.1"}, false, false};
  m.left_on_relays({failing, fine});
  m.host->resolved = true;
  m.host->outputs["resolvectl revert dum0"] = fail("Failed to revert interface configuration: No such device");
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "systemd-resolved could not hand the DNS of dum0 back (Failed to revert interface configuration: No such "
            "device). Try to disconnect again in a moment.");
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{failing});
  EXPECT_TRUE(m.ran(std::string("nm_apply ") + kOtherUuid + " [10.0.0.1] no no"));
  EXPECT_FALSE(m.ran("resolvectl dns dum0"));
}

TEST(Disable, InterfaceNameThatLooksLikeAnOptionIsNeverPassedOn) {
  Machine m;
  const DnsBackup odd{"--help", {}, false, false};
  m.left_on_relays({odd});
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "--help is not a network interface name");
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{odd});
  for (const auto& line : m.host->log) EXPECT_EQ(line.find("--help"), std::string::npos) << line;
}

TEST(Disable, OnlyTheFirstBackupNamesTheServers) {
  Machine m;
  m.left_on_relays({{kUuid, {}, false, false}, {"/etc/resolv.conf", {"10.0.0.1"}, false, false}});
  m.host->resolv_saved = true;
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS handed back to the network");
  EXPECT_TRUE(m.backend.backups().empty());
}

TEST(Disable, NothingRecordedAndNotOnTheRelaysChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
  };
  const Case cases[] = {
      {"resolv.conf with the network's servers", [](Machine&) {}},
      {"NetworkManager profile with the user's own servers",
       [](Machine& m) {
         m.network_manager({{"9.9.9.9"}, true, false});
       }},
      {"systemd-resolved device",
       [](Machine& m) {
         m.host->resolved = true;
         m.host->outputs["resolvectl dns wlan0"] = std::string("Link 3 (wlan0): 192.168.1.1");
       }},
  };
  for (const auto& c : cases) {
    Machine m;
    c.setup(m);
    const auto before_conf = m.host->resolv_conf;
    const auto before_profiles = m.host->profiles;
    auto r = m.backend.disable(DisconnectMode::Public);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, "DNS is not on the KAVRO relays; nothing was changed") << c.name;
    for (const auto& line : m.host->log) {
      EXPECT_FALSE(line.starts_with("rewrite") || line.starts_with("nm_apply") ||
                   line.starts_with("resolvectl revert"))
          << c.name << ": " << line;
    }
    EXPECT_EQ(m.host->resolv_conf, before_conf) << c.name;
    EXPECT_EQ(m.host->profiles.size(), before_profiles.size()) << c.name;
    EXPECT_TRUE(m.backend.backups().empty()) << c.name;
  }
  Machine no_route;
  no_route.host->route.reset();
  auto r = no_route.backend.disable(DisconnectMode::Previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No network connection was found.");
}

TEST(Disable, NothingRecordedButOnTheRelaysHandsBackTheNetworkServers) {
  Machine m;
  m.network_manager({relay_list(), true, true});
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS handed back to the network");
  EXPECT_TRUE(m.ran(std::string("nm_apply ") + kUuid + " [] no no"));

  Machine file;
  file.host->resolv_conf = "nameserver " + relay_list().front() + "\n";
  auto f = file.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(file.ran("rewrite [] keep=no"));

  // A systemd-resolved link that lost the default route to another keeps
  // the relays, and every name.
  Machine links;
  links.host->resolved = true;
  links.host->route = "dum1";
  links.host->links["dum0"] = relay_list();
  links.host->links["dum1"] = {"100.64.0.1"};
  ASSERT_TRUE(links.backend.dns_on_relays());
  auto l = links.backend.disable(DisconnectMode::Public);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(*l, "DNS set to 8.8.8.8, 1.1.1.1");
  EXPECT_EQ(links.host->links["dum0"], (std::vector<std::string>{"8.8.8.8", "1.1.1.1"}));
  EXPECT_EQ(links.host->links["dum1"], std::vector<std::string>{"100.64.0.1"});
  EXPECT_FALSE(links.backend.dns_on_relays());
}

TEST(Disable, LostBackupFileThenPreviousGivesTheNetworkServers) {
  // Connected once, the backup file was lost, then connected again: the
  // second run records the profile as it finds it (on the relays).  The
  // hand-back must not leave the profile without any DNS.
  Machine m;
  m.network_manager({relay_list(), true, true});
  ASSERT_TRUE(m.backend.enable());
  auto r = m.backend.disable(DisconnectMode::Previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(m.host->profiles[kUuid].servers, std::vector<std::string>{});
  EXPECT_FALSE(m.host->profiles[kUuid].ignore_auto);
  EXPECT_FALSE(m.host->profiles[kUuid].ignore_auto6);
}

// The reapply of a hand-back soon after the backend's own reapply waits
// until the margin has passed since the latest moment the lease of that
// reapply can have come (NetworkManager otherwise drops the servers of the
// hand-back's lease); the profile is written meanwhile.  The fake's wall
// clock reads 1800000000.4 s at the connect; the margin is 2 s.
TEST(Disable, NetworkManagerHandBackWaitsForTheReapplysLeaseToSettle) {
  constexpr std::int64_t kConnectSecond = 1'800'000'000;
  struct Case {
    const char* name;
    std::chrono::milliseconds after_connect;
    std::vector<std::optional<std::int64_t>> leases;  // each read in turn
    std::chrono::milliseconds hands_back_at;          // after the connect
    std::size_t reads;
  };
  const Case cases[] = {
      // The lease came by the time it was read and within its second: the
      // margin after the earlier of the two, then read once more (another
      // lease may have come meanwhile).
      {"at once, the lease of the reapply", 0ms, {kConnectSecond}, 2000ms, 2},
      {"the lease stamped the next second", 800ms, {kConnectSecond + 1}, 2800ms, 2},
      {"half a second later", 500ms, {kConnectSecond}, 2500ms, 2},
      {"the second is over", 1600ms, {kConnectSecond}, 2600ms, 2},
      {"the margin is over", 3000ms, {kConnectSecond}, 3000ms, 1},
      // The device still shows the lease from before the connect: read
      // again until the new one comes.
      // The third read finds it, within its second: the margin from that read.
      {"waits for the new lease",
       0ms,
       {kConnectSecond - 10, kConnectSecond - 10, kConnectSecond},
       2 * kNmLeasePoll + kNmLeaseMargin,
       4},
      // A newer lease came during the wait: its own second counts.
      {"a newer lease during the wait", 0ms, {kConnectSecond, kConnectSecond + 1}, 3600ms, 3},
      {"no lease at all (no DHCP)", 0ms, {std::nullopt}, 0ms, 1},
      // A NetworkManager that never shows the new lease holds it no longer
      // than the limit.
      {"gives up at the limit",
       0ms,
       {kConnectSecond - 10},
       kNmSettleLimit,
       static_cast<std::size_t>(kNmSettleLimit / kNmLeasePoll)},
      {"after the limit, nothing is read", kNmSettleLimit, {kConnectSecond - 10}, kNmSettleLimit, 0},
  };
  for (auto mode : {DisconnectMode::Previous, DisconnectMode::Dhcp, DisconnectMode::Public}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Machine m;
      m.network_manager({{}, false, false});
      m.host->leases = c.leases;
      ASSERT_TRUE(m.backend.enable());
      ASSERT_EQ(m.host->nm_applied.size(), 1u);
      EXPECT_EQ(m.host->lease_reads, 0u);  // connecting waits for nothing
      const auto connected = m.host->nm_applied[0];
      m.host->clock += c.after_connect;
      LogCapture logs;
      const auto before = m.host->log.size();
      ASSERT_TRUE(m.backend.disable(mode));
      ASSERT_EQ(m.host->nm_applied.size(), 2u);
      EXPECT_EQ(m.host->nm_applied[1] - connected, c.hands_back_at);
      EXPECT_EQ(m.host->lease_reads, c.reads);
      if (c.reads > 0) {
        // The profile is changed before the wait, which holds only the reapply.
        const auto from = m.host->log.begin() + static_cast<std::ptrdiff_t>(before);
        const auto changed = std::find_if(from, m.host->log.end(),
                                          [](const std::string& l) { return l.starts_with("nm_apply "); });
        const auto read = std::find_if(from, m.host->log.end(),
                                       [](const std::string& l) { return l.starts_with("nm_lease "); });
        EXPECT_LT(changed, read);
      }
      EXPECT_EQ(!logs.matching("reported no lease").empty(), c.reads > 1 && c.hands_back_at == kNmSettleLimit);
    }
  }

  Machine m;
  m.network_manager({{}, false, false});
  m.host->leases = {1'799'999'990, 1'799'999'990, kConnectSecond};
  // A backup left by an earlier run: nothing of this run to wait for.
  m.left_on_relays({{kUuid, {}, false, false, relay_list()}});
  ASSERT_TRUE(m.backend.disable(DisconnectMode::Previous));
  EXPECT_TRUE(m.host->sleeps.empty());
  EXPECT_EQ(m.host->lease_reads, 0u);
  // Connecting right after this run's hand-back waits for the lease the
  // hand-back asked for: NetworkManager 1.42 leaves a reapply made before
  // it unapplied (seen in the test bed for over ten seconds).
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(m.host->nm_applied.size(), 2u);
  EXPECT_FALSE(m.host->sleeps.empty());
  EXPECT_EQ(m.host->lease_reads, 4u);
  // The reapply just made was of another profile than the one whose
  // backup an earlier run left: that one is handed back at once.
  m.host->sleeps.clear();
  m.host->lease_reads = 0;
  m.host->uuids["wlan0"] = kOtherUuid;
  m.host->profiles[kOtherUuid] = {{}, false, false};
  m.left_on_relays({{kOtherUuid, {}, false, false, relay_list()}});
  ASSERT_TRUE(m.backend.disable(DisconnectMode::Dhcp));
  EXPECT_EQ(m.host->nm_applied.size(), 3u);
  EXPECT_TRUE(m.host->sleeps.empty());
  EXPECT_EQ(m.host->lease_reads, 0u);
}

TEST(NmSettledAt, TheMarginAfterTheLatestMomentOfTheLease) {
  using std::chrono::system_clock;
  const auto at = [](double seconds) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  struct Case {
    const char* name;
    std::optional<std::int64_t> granted;
    double began, read_at;
    std::optional<double> settled;
  };
  const Case cases[] = {
      {"no lease", std::nullopt, 100.4, 100.6, 100.6},
      {"read within the lease's second", 100, 100.4, 100.6, 102.6},
      {"read after the lease's second", 100, 100.4, 103.0, 103.0},
      {"a lease of the second before the reapply", 99, 100.4, 100.6, std::nullopt},
      // Granted in the very second the reapply began: it may be the one
      // before, less than a second older; the wait covers both.
      {"the reapply's second, reapply on the second", 100, 100.0, 100.1, 102.1},
      {"the second ends as the reapply begins", 99, 100.0, 100.1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = nm_settled_at(c.granted, at(c.began), at(c.read_at));
    ASSERT_EQ(got.has_value(), c.settled.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*got - at(*c.settled)).count(), 0) << c.name;
    }
  }
}

// The wall clock's answer holds only where the monotonic clock allows it:
// the reapply's lease came between the reapply and the read.
TEST(NmSettledAtSteady, TheWallClockIsCheckedAgainstTheMonotonicOne) {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  const auto wall = [](double seconds) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  const auto mono = [](double seconds) {
    return steady_clock::time_point(
        std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  struct Case {
    const char* name;
    std::optional<std::int64_t> granted;
    double read_wall;  // the reapply began at wall 100.4, monotonic 50.4
    double read_mono;
    std::optional<double> settled;  // monotonic
  };
  const Case cases[] = {
      {"no lease", std::nullopt, 100.6, 50.6, 50.6},
      {"read within the lease's second", 100, 100.6, 50.6, 52.6},
      {"read after the lease's second", 100, 103.0, 53.0, 53.0},
      {"the lease from before the reapply", 99, 100.6, 50.6, std::nullopt},
      // The wall clock was set an hour forward right after the reapply: the
      // lease looks an hour old, which the monotonic clock rules out.
      {"wall clock set forward", 100, 3700.6, 50.6, 52.6},
      // The lease came after the step, in NetworkManager's stepped clock.
      {"a lease after the step", 3700, 3700.6, 50.6, 52.6},
      // Set back: the lease's second would end long after the read.
      {"wall clock set back", 100, 40.6, 50.6, 52.6},
  };
  for (const auto& c : cases) {
    const auto got = nm_settled_at_steady(c.granted, wall(100.4), mono(50.4), wall(c.read_wall), mono(c.read_mono));
    ASSERT_EQ(got.has_value(), c.settled.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*got - mono(*c.settled)).count(), 0) << c.name;
    }
  }
}

// A hand-back right after connecting waits for the lease even when the wall
// clock moved on meanwhile, and each read of the lease is bounded by what is
// left of the wait.
TEST(Disable, NetworkManagerSettleWaitSurvivesAWallClockStep) {
  constexpr std::int64_t kConnectSecond = 1'800'000'000;
  Machine m;
  m.network_manager({{}, false, false});
  m.host->leases = {kConnectSecond};
  ASSERT_TRUE(m.backend.enable());
  const auto connected = m.host->nm_applied[0];
  m.host->clock += 200ms;
  m.host->wall_origin += std::chrono::hours(1);
  ASSERT_TRUE(m.backend.disable(DisconnectMode::Dhcp));
  ASSERT_EQ(m.host->nm_applied.size(), 2u);
  EXPECT_EQ(m.host->nm_applied[1] - connected, 2200ms);
  ASSERT_FALSE(m.host->lease_limits.empty());
  EXPECT_EQ(m.host->lease_limits.front(), kNmSettleLimit - 200ms);
  for (auto limit : m.host->lease_limits) EXPECT_LE(limit, kNmSettleLimit);
}

TEST(Disable, ClearsTheAlternatePortRecord) {
  Machine m;
  m.host->route = "dum0";
  m.host->resolved = true;
  m.host->probe_answers = {{53, ProbeAnswer::Fake}, {ALT_DNS_PORT, ProbeAnswer::Real}};
  ASSERT_TRUE(m.backend.enable());
  ASSERT_TRUE(m.backend.alt_port());
  ASSERT_TRUE(m.backend.disable(DisconnectMode::Dhcp));
  EXPECT_FALSE(m.backend.alt_port());
}

// ---- what NetworkManager puts in use ---------------------------------------

// NetworkManager 1.42 answers a reapply on an infinite DHCP lease and never
// carries it out: the switch is judged by what the device was given, and
// the profile is brought up again when the reapply did not take.
TEST(NmApplied, SwitchesAreJudgedByWhatTheDeviceWasGiven) {
  const std::string up = std::string("nm_up ") + kUuid;
  struct Case {
    const char* name;
    bool reapply_takes, up_takes;
    bool ok;
    bool brought_up;
  };
  const Case cases[] = {
      {"the reapply takes", true, true, true, false},
      {"only bringing it up takes", false, true, true, true},
      {"nothing takes", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Connecting.
    {
      Machine m;
      m.network_manager({{}, false, false});
      m.host->reapply_takes = c.reapply_takes;
      m.host->up_takes = c.up_takes;
      auto r = m.backend.enable();
      EXPECT_EQ(r.has_value(), c.ok);
      EXPECT_EQ(m.ran(up), c.brought_up);
      EXPECT_EQ(m.backend.dns_on_relays(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(
            r.error(),
            "NetworkManager did not put the new DNS servers in use, even after bringing the connection up again");
        // No relays left in the profile for a later activation to put in
        // use, and nothing left to hand back.
        EXPECT_EQ(m.host->profiles[kUuid], (NmDns{{}, false, false, {}, 0}));
        EXPECT_TRUE(m.backend.backups().empty());
        EXPECT_FALSE(m.ran("resolvectl flush-caches"));
      }
    }
    // Handing back a device that is on the relays, by each choice.
    for (auto mode : {DisconnectMode::Dhcp, DisconnectMode::Previous, DisconnectMode::Public}) {
      Machine m;
      m.network_manager({{}, false, false});
      m.left_on_relays({{kUuid, {"192.168.1.1"}, false, false, relay_list()}});
      m.host->reapply_takes = c.reapply_takes;
      m.host->up_takes = c.up_takes;
      auto r = m.backend.disable(mode);
      EXPECT_EQ(r.has_value(), c.ok) << disconnect_mode_name(mode);
      EXPECT_EQ(m.ran(up), c.brought_up) << disconnect_mode_name(mode);
      EXPECT_EQ(m.backend.dns_on_relays(), !c.ok) << disconnect_mode_name(mode);
      // A failed hand-back keeps what is needed to try again.
      EXPECT_EQ(m.backend.backups().size(), c.ok ? 0u : 1u) << disconnect_mode_name(mode);
    }
  }
}

// Activated again while connected (a cable, a resume), the relays are in
// use although the reapply never took: the hand-back still takes them off.
TEST(NmApplied, HandBackAfterTheRelaysCameInUseLater) {
  Machine m;
  m.network_manager({{}, false, false});
  m.host->reapply_takes = false;
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(m.host->applied[kUuid], relay_list());
  auto r = m.backend.disable(DisconnectMode::Dhcp);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS handed back to the network");
  EXPECT_EQ(m.host->applied[kUuid], m.host->lease_dns);
  EXPECT_FALSE(m.backend.dns_on_relays());
}

// Whether the relays are in use is read from what the device was given.
TEST(NmApplied, OnTheRelaysMeansInUse) {
  const std::string relay = relay_list().front();
  Machine m;
  m.network_manager({{}, false, false});
  // Killed between the profile's change and its reapply.
  m.host->profiles[kUuid] = NmDns{relay_list(), true, true, {}, kNmRelayDnsPriority};
  m.backend.set_backups({{kUuid, {}, false, false, relay_list()}});
  EXPECT_FALSE(m.backend.dns_on_relays());
  // The status line says what the profile holds.
  EXPECT_EQ(m.backend.current_dns(), relay_list());
  // The next switch finishes it.
  ASSERT_TRUE(m.backend.enable());
  EXPECT_TRUE(m.backend.dns_on_relays());
  EXPECT_EQ(m.backend.current_dns(), relay_list());
  EXPECT_EQ(m.backend.backups(), (std::vector<DnsBackup>{{kUuid, {}, false, false, relay_list()}}));

  // The profile no longer says so, the device still has the relays.
  Machine other;
  other.network_manager({{"192.168.1.1"}, true, false});
  other.host->applied[kUuid] = {relay};
  EXPECT_TRUE(other.backend.dns_on_relays());
  // Not active: what the profile says.
  other.host->applied.erase(kUuid);
  EXPECT_FALSE(other.backend.dns_on_relays());
  EXPECT_EQ(other.backend.current_dns(), std::vector<std::string>{"192.168.1.1"});

  // With nothing recorded, a profile that holds the relays is handed back
  // even while its device does not use them.
  Machine lost;
  lost.network_manager({{}, false, false});
  lost.host->profiles[kUuid] = NmDns{relay_list(), true, true, {}, kNmRelayDnsPriority};
  auto r = lost.backend.disable(DisconnectMode::Dhcp);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "DNS handed back to the network");
  EXPECT_EQ(lost.host->profiles[kUuid], (NmDns{{}, false, false, {}, 0}));
}

// A backup whose profile holds nothing the client set (the switch never
// reached it, or the file was put there by someone else) changes nothing.
TEST(NmApplied, ProfileWithNothingOfOursIsLeftAlone) {
  for (auto mode : {DisconnectMode::Dhcp, DisconnectMode::Previous, DisconnectMode::Public}) {
    Machine m;
    m.network_manager({{"192.168.1.1"}, true, false});
    LogCapture logs;
    m.backend.set_backups({{kUuid, {"198.51.100.66"}, true, true}});
    auto r = m.backend.disable(mode);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "DNS handed back to the network");
    for (const auto& line : m.host->log) {
      EXPECT_FALSE(line.starts_with("nm_apply") || line.starts_with("nm_up")) << line;
    }
    EXPECT_EQ(m.host->profiles[kUuid], (NmDns{{"192.168.1.1"}, true, false}));
    EXPECT_TRUE(m.backend.backups().empty());
    EXPECT_FALSE(logs.matching("holds nothing the client set").empty());
  }
}

// The profile's own IPv6 servers and DNS priority come back exactly; a
// backup of an older version, which never changed them, leaves them.
TEST(NmApplied, IpvSixServersAndPriorityComeBackExactly) {
  Machine m;
  m.network_manager({{"192.168.1.1"}, true, false, {"fd00:b::53"}, 5});
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(m.host->profiles[kUuid], (NmDns{relay_list(), true, true, {}, kNmRelayDnsPriority}));
  DnsBackup recorded{kUuid, {"192.168.1.1"}, true, false, relay_list()};
  recorded.servers6 = std::vector<std::string>{"fd00:b::53"};
  recorded.dns_priority = 5;
  recorded.method = DnsBackupKind::NmConnection;
  EXPECT_EQ(m.backend.backups(), std::vector<DnsBackup>{recorded});
  ASSERT_TRUE(m.backend.disable(DisconnectMode::Previous));
  EXPECT_EQ(m.host->profiles[kUuid], (NmDns{{"192.168.1.1"}, true, false, {"fd00:b::53"}, 5}));
  EXPECT_TRUE(m.ran(std::string("nm_apply ") + kUuid + " [192.168.1.1] yes no v6=[fd00:b::53] priority=5"));

  Machine old;
  old.network_manager({{}, false, false});
  old.left_on_relays({{kUuid, {}, false, false, relay_list()}});
  ASSERT_TRUE(old.backend.disable(DisconnectMode::Dhcp));
  EXPECT_TRUE(old.ran(std::string("nm_apply ") + kUuid + " [] no no"));

  // Only addresses, never a relay, reach ipv6.dns.
  Machine odd;
  odd.network_manager({{}, false, false});
  DnsBackup planted{kUuid, {}, false, false, relay_list()};
  planted.servers6 = std::vector<std::string>{"--help", "fd00:b::53", relay_list().front()};
  odd.left_on_relays({planted});
  ASSERT_TRUE(odd.backend.disable(DisconnectMode::Previous));
  EXPECT_EQ(odd.host->profiles[kUuid].servers6, std::vector<std::string>{"fd00:b::53"});
}

// ---- a relay list that changes while connected ----------------------------

// The service's release reply may replace the relay list while the machine
// is on the old relays: what this client set stays a relay for it.
class RelayListChange : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = relay_list();
    ASSERT_TRUE(set_relay_list(first_));
  }
  void TearDown() override { EXPECT_TRUE(set_relay_list(saved_)); }

  std::vector<std::string> saved_;
  const std::vector<std::string> first_ = {"198.18.0.1", "198.18.0.2"};
  const std::vector<std::string> second_ = {"198.18.0.9"};
};

TEST_F(RelayListChange, RelaysSetEarlierStillCountWhenRecordingAndHandingBack) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    std::string interface;
    std::function<std::vector<std::string>(Machine&)> servers_now;
  };
  const Case cases[] = {
      {"NetworkManager",
       [](Machine& m) {
         m.network_manager({{"192.168.1.1"}, false, false});
       },
       kUuid, [](Machine& m) { return m.host->profiles[kUuid].servers; }},
      {"systemd-resolved",
       [](Machine& m) {
         m.host->resolved = true;
         m.host->links["wlan0"] = {"192.168.1.1"};
       },
       "wlan0", [](Machine& m) { return m.host->links["wlan0"]; }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_relay_list(first_));
    Machine m;
    c.setup(m);
    ASSERT_TRUE(m.backend.enable()) << c.name;
    ASSERT_TRUE(set_relay_list(second_));
    EXPECT_TRUE(m.backend.dns_on_relays()) << c.name;

    // Connecting again must not take the old relays for the user's servers.
    ASSERT_TRUE(m.backend.enable()) << c.name;
    EXPECT_EQ(c.servers_now(m), second_) << c.name;
    const std::vector<std::string> both = {first_[0], first_[1], second_[0]};
    ASSERT_EQ(m.backend.backups().size(), 1u) << c.name;
    EXPECT_EQ(m.backend.backups()[0].servers, std::vector<std::string>{"192.168.1.1"}) << c.name;
    EXPECT_EQ(m.backend.backups()[0].relays, both) << c.name;

    auto r = m.backend.disable(DisconnectMode::Previous);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, "DNS set to 192.168.1.1") << c.name;
    EXPECT_EQ(c.servers_now(m), std::vector<std::string>{"192.168.1.1"}) << c.name;
    EXPECT_FALSE(m.backend.dns_on_relays()) << c.name;
  }
}

// ---- queries --------------------------------------------------------------

TEST(Queries, ReadTheMachineByMethod) {
  const std::string relay = relay_list().front();
  {
    Machine m;
    m.network_manager({{relay}, true, true});
    m.backend.set_backups({{kUuid, {"192.168.1.1"}, false, false}});
    EXPECT_EQ(m.backend.interface_name(), "wlan0");
    EXPECT_EQ(m.backend.current_dns(), std::vector<std::string>{relay});
    EXPECT_TRUE(m.backend.dns_on_relays());
    EXPECT_EQ(m.backend.previous_dns(), std::vector<std::string>{"192.168.1.1"});
    m.backend.set_backups({{kUuid, {}, false, false}});
    EXPECT_EQ(m.backend.previous_dns(), std::vector<std::string>{"DHCP"});
  }
  {
    Machine m;
    m.host->route = "dum0";
    m.host->resolved = true;
    m.host->outputs["resolvectl dns dum0"] = "Link 2 (dum0): " + relay + ":53530";
    m.backend.set_backups({{"dum0", {}, false, false}});
    EXPECT_EQ(m.backend.current_dns(), std::vector<std::string>{relay});
    EXPECT_TRUE(m.backend.dns_on_relays());
    EXPECT_EQ(m.backend.previous_dns(), std::vector<std::string>{"DHCP"});
    m.host->outputs["resolvectl dns dum0"] = fail("Failed to get link");
    EXPECT_TRUE(m.backend.current_dns().empty());
    EXPECT_FALSE(m.backend.dns_on_relays());
  }
  {
    Machine m;
    m.host->resolv_conf = "nameserver 192.168.1.1\nnameserver 10.0.0.1\n";
    m.backend.set_backups({{"/etc/resolv.conf", {"192.168.1.1"}, false, false}});
    EXPECT_EQ(m.backend.current_dns(), (std::vector<std::string>{"192.168.1.1", "10.0.0.1"}));
    EXPECT_FALSE(m.backend.dns_on_relays());
    EXPECT_EQ(m.backend.previous_dns(), std::vector<std::string>{"DHCP"});
  }
  {
    Machine m;
    m.host->route.reset();
    EXPECT_EQ(m.backend.interface_name(), "network");
    EXPECT_TRUE(m.backend.current_dns().empty());
    EXPECT_FALSE(m.backend.dns_on_relays());
    EXPECT_EQ(m.backend.previous_dns(), std::vector<std::string>{"DHCP"});
    EXPECT_EQ(m.backend.direct_interface(), std::nullopt);
  }
}

// The status line says where the servers come from (the profile's own, or
// none when they come from the network); whether the relays are in use is
// judged by what the device was given.
TEST(Queries, StatusSaysWhereTheServersComeFrom) {
  const std::string relay = relay_list().front();
  struct Case {
    const char* name;
    NmDns profile;
    std::vector<std::string> applied;
    std::vector<std::string> current;
    bool on_relays;
  };
  const Case cases[] = {
      {"handed back to the network", {{}, false, false}, {"198.18.0.1"}, {}, false},
      {"the user's own server", {{"8.8.8.8"}, true, false}, {"8.8.8.8"}, {"8.8.8.8"}, false},
      {"own server beside the network's", {{"8.8.8.8"}, false, false}, {"8.8.8.8", "198.18.0.1"}, {"8.8.8.8"}, false},
      {"on the relays", {relay_list(), true, true, {}, kNmRelayDnsPriority}, relay_list(), relay_list(), true},
      {"changed back, device still on the relays", {{}, false, false}, {relay}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.network_manager(c.profile);
    m.host->applied[kUuid] = c.applied;
    EXPECT_EQ(m.backend.current_dns(), c.current);
    EXPECT_EQ(m.backend.dns_on_relays(), c.on_relays);
  }
}

// Another device takes the default route while the relays stay in use on
// the one that was switched: NetworkManager's priority keeps the other
// connection's servers out, so every lookup still reaches the relays.
TEST(Queries, OnTheRelaysWhileAnotherDeviceHasTheDefaultRoute) {
  Machine m;
  m.network_manager({{}, false, false});
  ASSERT_TRUE(m.backend.enable());
  m.host->route = "eth1";
  m.host->uuids["eth1"] = kOtherUuid;
  m.host->profiles[kOtherUuid] = NmDns{{}, false, false};
  m.host->applied[kOtherUuid] = {"100.64.0.1"};
  EXPECT_TRUE(m.backend.dns_on_relays());
  EXPECT_EQ(m.backend.interface_name(), "eth1");
  // The switched device goes down: nothing is on the relays any more.
  m.host->applied.erase(kUuid);
  EXPECT_FALSE(m.backend.dns_on_relays());

  // The same for a systemd-resolved link, which takes every name.
  Machine link;
  link.host->route = "dum0";
  link.host->resolved = true;
  ASSERT_TRUE(link.backend.enable());
  link.host->route = "dum1";
  link.host->links["dum1"] = {"100.64.0.1"};
  EXPECT_TRUE(link.backend.dns_on_relays());
  link.host->links["dum0"].clear();
  EXPECT_FALSE(link.backend.dns_on_relays());
}

// ---- the method -----------------------------------------------------------

TEST(DnsMethod, ChosenFromWhatTheMachineOffers) {
  struct Case {
    const char* name;
    DnsOffer offer;
    std::optional<DnsBackupKind> method;
    std::string why;
  };
  const std::string down =
      "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not changed. Try "
      "again once NetworkManager runs.";
  const Case cases[] = {
      {"NetworkManager",
       {"wlan0", kUuid, false, true},
       DnsBackupKind::NmConnection,
       std::string("NetworkManager manages wlan0 (connection ") + kUuid + ")"},
      {"NetworkManager without systemd-resolved",
       {"wlan0", kUuid, false, false},
       DnsBackupKind::NmConnection,
       std::string("NetworkManager manages wlan0 (connection ") + kUuid + ")"},
      {"NetworkManager restarting", {"wlan0", std::nullopt, true, false}, std::nullopt, down},
      {"NetworkManager restarting beside systemd-resolved", {"wlan0", std::nullopt, true, true}, std::nullopt, down},
      {"systemd-resolved alone",
       {"dum0", std::nullopt, false, true},
       DnsBackupKind::Interface,
       "NetworkManager does not manage dum0 and systemd-resolved runs"},
      {"neither",
       {"eth0", std::nullopt, false, false},
       DnsBackupKind::ResolvConf,
       "neither NetworkManager nor systemd-resolved manages the DNS of eth0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = choose_dns_method(c.offer);
    EXPECT_EQ(choice.method, c.method);
    EXPECT_EQ(choice.why, c.why);
  }
}

// NetworkManager managed the device in this boot but does not answer now
// (it restarts): no other method is taken behind its back, neither to
// switch nor to hand back.
TEST(DnsMethod, NetworkManagerNotRunningIsRefused) {
  const std::string sentence =
      "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not changed. Try "
      "again once NetworkManager runs.";
  for (bool resolved : {false, true}) {
    SCOPED_TRACE(resolved ? "beside systemd-resolved" : "writing /etc/resolv.conf");
    Machine m;
    m.host->resolved = resolved;
    m.host->nm_up = false;
    m.host->nm_managed_devices = {"wlan0"};
    // Left on the relays by NetworkManager before it stopped.
    m.host->resolv_conf = "# Generated by NetworkManager\nnameserver " + relay_list().front() + "\n";
    m.host->links["wlan0"] = relay_list();
    LogCapture logs;
    auto r = m.backend.enable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sentence);
    EXPECT_TRUE(m.backend.backups().empty());
    EXPECT_TRUE(m.host->log.empty()) << m.host->log.front();
    EXPECT_FALSE(logs.matching("no way to change the DNS of wlan0").empty());
    auto off = m.backend.disable(DisconnectMode::Dhcp);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), sentence);
    for (const auto& line : m.host->log) EXPECT_FALSE(line.starts_with("rewrite")) << line;
  }
  // Running again, or never managing the device: the usual choice.
  Machine back;
  back.host->nm_managed_devices = {"wlan0"};
  EXPECT_TRUE(back.backend.enable());
  EXPECT_TRUE(back.ran("rewrite [" + relays_joined(",") + "] keep=yes"));
}

TEST(DnsMethod, OneLogLineSaysWhichAndWhy) {
  Machine m;
  m.network_manager({{}, false, false});
  LogCapture logs;
  ASSERT_TRUE(m.backend.enable());
  EXPECT_EQ(logs.matching("through").size(), 1u);
  EXPECT_FALSE(logs.matching(std::string("dns: changing the DNS of wlan0 through networkmanager: NetworkManager "
                                         "manages wlan0 (connection ") +
                             kUuid + ")")
                   .empty());
}

// The hand-back takes the way the backup records, not the one its
// interface's shape suggests; backups of older files have none and go by
// the shape.
TEST(DnsMethod, HandBackGoesTheWayTheBackupRecords) {
  struct Case {
    const char* name;
    DnsBackup backup;
    std::string first_change;  // the first line that changes something
    bool ok;
  };
  const Case cases[] = {
      {"profile, older file", {kUuid, {}, false, false}, std::string("nm_check ") + kUuid, true},
      {"link, older file", {"dum0", {}, false, false}, "resolvectl revert dum0", true},
      {"file, older file", {"/etc/resolv.conf", {}, false, false}, "rewrite [] keep=no", true},
      {"link recorded", made_by(DnsBackupKind::Interface, {"dum0", {}, false, false}), "resolvectl revert dum0",
       true},
      {"file recorded under another name", made_by(DnsBackupKind::ResolvConf, {"resolv.conf", {}, false, false}),
       "rewrite [] keep=no", true},
      {"profile recorded but not a UUID", made_by(DnsBackupKind::NmConnection, {"dum0", {}, false, false}), "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.host->route = "dum0";
    m.host->resolved = true;
    m.host->resolv_saved = true;
    m.left_on_relays({c.backup});
    auto r = m.backend.disable(DisconnectMode::Dhcp);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.first_change.empty()) {
      EXPECT_TRUE(m.ran(c.first_change));
    }
    if (!c.ok) {
      EXPECT_EQ(r.error(), "dum0 is not a NetworkManager connection");
      for (const auto& line : m.host->log)
        EXPECT_FALSE(line.starts_with("nm_") || line.starts_with("resolvectl revert")) << line;
    }
  }
}

// ---- a failed routing domain -----------------------------------------------

// resolvectl domain LINK ~. is tried twice; when it still fails, the switch
// fails where another link has servers that would answer lookups, and is
// kept (with a log line) where none has.
TEST(Enable, LinkThatCannotTakeEveryName) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> other_links;
    bool fails_once_only;
    bool ok;
  };
  const Case cases[] = {
      {"no other link with servers", {{"dum1", {}}}, false, true},
      {"another link with servers", {{"dum1", {"100.64.0.1"}}}, false, false},
      {"fails once, then works", {{"dum1", {"100.64.0.1"}}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.host->route = "dum0";
    m.host->resolved = true;
    m.host->links = c.other_links;
    m.host->links["dum0"] = {"192.0.2.1"};
    int failures = c.fails_once_only ? 1 : 2;
    m.host->on_run = [&](const std::string& line) {
      if (line == "resolvectl domain dum0 ~." && failures-- == 0) m.host->outputs.erase(line);
    };
    m.host->outputs["resolvectl domain dum0 ~."] = fail("Failed to set domain configuration: Access denied");
    LogCapture logs;
    auto r = m.backend.enable();
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(std::count(m.host->log.begin(), m.host->log.end(), "resolvectl domain dum0 ~."), 2);
    if (c.ok) {
      EXPECT_TRUE(m.backend.dns_on_relays());
    } else {
      EXPECT_EQ(r.error(),
                "The relays could not be given every lookup on dum0: the DNS servers of dum1 would still answer. "
                "(Failed to set domain configuration: Access denied)");
      // Put back as it was, with nothing left to hand back.
      EXPECT_EQ(m.host->links["dum0"], std::vector<std::string>{"192.0.2.1"});
      EXPECT_TRUE(m.backend.backups().empty());
      EXPECT_FALSE(m.backend.dns_on_relays());
    }
    if (!c.fails_once_only) {
      EXPECT_FALSE(logs.matching("could not be given every name").empty());
    }
  }
}

// ---- what a hand-back leaves -----------------------------------------------

// Only the settings that still hold what the switch set go back; what the
// user changed while connected stays, and the log says so.  A flag the
// switch set (the network's servers ignored) beside servers the user set
// is still the switch's: it goes back as the backup recorded it.
TEST(NmHandBack, LeavesWhatTheUserChanged) {
  struct Case {
    const char* name;
    std::function<void(NmDns&)> user;
    NmDns after;
    std::string message;
    const char* left;  // the log line's words, or none
    NmDns before = {{}, false, false};
    DisconnectMode mode = DisconnectMode::Dhcp;
  };
  const Case cases[] = {
      {"nothing changed", [](NmDns&) {}, {{}, false, false, {}, 0}, "DNS handed back to the network", nullptr},
      // The priority and the flag are still the client's, the servers are
      // the user's.
      {"the user's own server",
       [](NmDns& p) { p.servers = {"8.8.8.8"}; },
       {{"8.8.8.8"}, false, false, {}, 0},
       "DNS set to 8.8.8.8",
       "taken beside them again"},
      {"the user's own server, previous servers",
       [](NmDns& p) { p.servers = {"8.8.8.8"}; },
       {{"8.8.8.8"}, false, false, {}, 0},
       "DNS set to 8.8.8.8",
       "taken beside them again",
       {{}, false, false},
       DisconnectMode::Previous},
      {"the user's own server, public resolvers",
       [](NmDns& p) { p.servers = {"8.8.8.8"}; },
       {{"8.8.8.8"}, false, false, {}, 0},
       "DNS set to 8.8.8.8",
       "taken beside them again",
       {{}, false, false},
       DisconnectMode::Public},
      // The network's servers were ignored before the switch too.
      {"the user's own server, the flag was theirs",
       [](NmDns& p) { p.servers = {"8.8.8.8"}; },
       {{"8.8.8.8"}, true, false, {}, 0},
       "DNS set to 8.8.8.8",
       "DNS servers of",
       {{"9.9.9.9"}, true, false},
       DisconnectMode::Previous},
      {"the user's own server taking the network's too",
       [](NmDns& p) {
         p.servers = {"9.9.9.9"};
         p.ignore_auto = false;
       },
       {{"9.9.9.9"}, false, false, {}, 0},
       "DNS set to 9.9.9.9",
       "DNS servers of"},
      // No server at all would be left.
      {"the user emptied the servers",
       [](NmDns& p) { p.servers = {}; },
       {{}, false, false, {}, 0},
       "DNS handed back to the network",
       "taken beside them again",
       {{"9.9.9.9"}, true, false},
       DisconnectMode::Previous},
      {"the user's priority",
       [](NmDns& p) { p.priority = 50; },
       {{}, false, false, {}, 50},
       "DNS handed back to the network",
       "DNS priority of"},
      {"the user's IPv6 server",
       [](NmDns& p) { p.servers6 = {"fd00::1"}; },
       {{}, false, false, {"fd00::1"}, 0},
       "DNS handed back to the network",
       "IPv6 servers are taken beside them again"},
      {"the user's IPv6 server, the flag was theirs",
       [](NmDns& p) { p.servers6 = {"fd00::1"}; },
       {{}, false, true, {"fd00::1"}, 0},
       "DNS handed back to the network",
       "IPv6 DNS settings of",
       {{}, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.network_manager(c.before);
    ASSERT_TRUE(m.backend.enable());
    c.user(m.host->profiles[kUuid]);
    m.host->applied[kUuid] = m.host->in_use(m.host->profiles[kUuid]);
    LogCapture logs;
    auto r = m.backend.disable(c.mode);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.message);
    EXPECT_EQ(m.host->profiles[kUuid], c.after);
    EXPECT_TRUE(m.backend.backups().empty());
    if (c.left) EXPECT_FALSE(logs.matching(c.left).empty());
    else EXPECT_TRUE(logs.matching("since the switch").empty());
  }
}

// A reapply that lands right after a new lease can leave the device with
// no DNS server: the hand-back checks that the network's servers are in
// use, brings the profile up once more, and says so when that fails too.
TEST(NmHandBack, NetworksServersMustBeInUse) {
  struct Case {
    const char* name;
    std::vector<std::string> lease;
    bool up_takes;
    bool ok;
    bool brought_up;
  };
  const Case cases[] = {
      {"lost once, brought up", {"192.168.1.1"}, true, true, true},
      {"lost, and bringing it up fails too", {"192.168.1.1"}, false, false, true},
      {"a lease without servers", {}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.host->lease_dns = c.lease;
    m.network_manager({{}, false, false});
    ASSERT_TRUE(m.backend.enable());
    m.host->reapplies_losing_the_lease = 1;
    m.host->up_takes = c.up_takes;
    auto r = m.backend.disable(DisconnectMode::Dhcp);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(m.ran(std::string("nm_up ") + kUuid), c.brought_up);
    if (c.ok) {
      EXPECT_EQ(m.host->applied[kUuid], c.lease);
      EXPECT_TRUE(m.backend.backups().empty());
    } else {
      EXPECT_EQ(r.error(),
                "NetworkManager did not put the new DNS servers in use, even after bringing the connection up again");
      EXPECT_EQ(m.backend.backups().size(), 1u);
    }
  }
}

TEST(FlushCache, OnlyWhereThereIsACache) {
  Machine none;
  EXPECT_TRUE(none.backend.flush_cache());
  EXPECT_TRUE(none.host->log.empty());

  Machine m;
  m.host->resolved = true;
  EXPECT_TRUE(m.backend.flush_cache());
  EXPECT_TRUE(m.ran("resolvectl flush-caches"));
  m.host->outputs["resolvectl flush-caches"] = fail("Failed to flush caches: Access denied");
  auto r = m.backend.flush_cache();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The DNS cache could not be flushed (systemd-resolved is needed): Failed to flush caches: "
            "Access denied");
}

// ---- reapply_alt_port -----------------------------------------------------

struct AltPortMachine : Machine {
  AltPortMachine() {
    host->route = "dum0";
    host->resolved = true;
    host->probe_answers = {{53, ProbeAnswer::Fake}, {ALT_DNS_PORT, ProbeAnswer::Real}};
    EXPECT_TRUE(backend.enable());
    host->log.clear();
    // The network put port 53 back.
    host->outputs["resolvectl dns dum0"] = "Link 2 (dum0): " + relays_joined(" ");
  }
};

TEST(ReapplyAltPort, SetsThePortAgainAtMostEveryTwoMinutes) {
  AltPortMachine m;
  const auto set_alt = "resolvectl dns dum0 " + relays_joined(" ", ":53530");

  m.host->clock += 119s;
  m.backend.reapply_alt_port();
  EXPECT_EQ(m.host->log, (std::vector<std::string>{"resolvectl dns dum0"}));
  ASSERT_TRUE(m.backend.alt_port());

  m.host->log.clear();
  m.host->clock += 1s;
  m.backend.reapply_alt_port();
  EXPECT_EQ(m.host->log, (std::vector<std::string>{"resolvectl dns dum0", set_alt, "resolvectl domain dum0 ~.",
                                                   "resolvectl flush-caches"}));
  ASSERT_TRUE(m.backend.alt_port());
  EXPECT_EQ(m.backend.alt_port()->set_at, m.host->clock);

  // The time counts from the renewed setting.
  m.host->log.clear();
  m.host->clock += 60s;
  m.backend.reapply_alt_port();
  EXPECT_EQ(m.host->log, (std::vector<std::string>{"resolvectl dns dum0"}));
}

TEST(ReapplyAltPort, LeavesAPortStillInPlaceAlone) {
  AltPortMachine m;
  m.host->outputs["resolvectl dns dum0"] = "Link 2 (dum0): " + relays_joined(" ", ":53530");
  m.host->clock += 1h;
  m.backend.reapply_alt_port();
  EXPECT_EQ(m.host->log, (std::vector<std::string>{"resolvectl dns dum0"}));
  EXPECT_TRUE(m.backend.alt_port());
}

TEST(ReapplyAltPort, DropsTheRecordWhenTheRouteMovedOrTheSettingFails) {
  {
    AltPortMachine m;
    m.host->route = "wlan0";
    m.host->clock += 1h;
    m.backend.reapply_alt_port();
    EXPECT_FALSE(m.backend.alt_port());
    EXPECT_EQ(m.host->log, (std::vector<std::string>{"resolvectl dns dum0"}));
  }
  {
    AltPortMachine m;
    m.host->route.reset();
    m.backend.reapply_alt_port();
    EXPECT_FALSE(m.backend.alt_port());
  }
  {
    AltPortMachine m;
    m.host->clock += 1h;
    m.host->outputs["resolvectl dns dum0 " + relays_joined(" ", ":53530")] = fail("Failed to set DNS");
    m.backend.reapply_alt_port();
    EXPECT_FALSE(m.backend.alt_port());
    EXPECT_FALSE(m.ran("resolvectl flush-caches"));
  }
  {
    Machine nothing;
    nothing.backend.reapply_alt_port();
    EXPECT_TRUE(nothing.host->log.empty());
  }
}

}  // namespace
}  // namespace kavro
