// Networks on which what a NetworkManager profile says and what its device
// uses part ways (bed.sh --lease infinite, --ipv6-dns, --second-link, and a
// client killed between changing the profile and reapplying it).  Every
// step is judged by who answers a lookup through the system resolver.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "bed_support.h"
#include "helpers/bed/nm_lease.h"

namespace kavro {
namespace {

using namespace bed;
using namespace std::chrono_literals;

// Lets the device's last lease settle, as a user's next click would; a
// network whose lease never renews (an infinite one) has nothing to wait for.
void let_settle() { (void)wait_for_settled_lease(var("BED_DEV"), 1000ms, 15s); }

// How many queries for the whoami name a DNS server of the bed has logged.
std::size_t whoami_queries(const std::string& server) {
  std::ifstream in(var("BED_LOGS") + "/dns-" + server + ".log");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("query[") != std::string::npos && line.find(var("BED_WHOAMI")) != std::string::npos) ++n;
  }
  return n;
}

const std::set<std::string>& relay_answers() {
  static const std::set<std::string> answers = {var("BED_WHOAMI_RELAY1"), var("BED_WHOAMI_RELAY2")};
  return answers;
}

class Shapes : public ::testing::Test {
 protected:
  void SetUp() override {
    use_bed_relays();
    uuid_ = var("BED_NM_UUID");
    ASSERT_FALSE(uuid_.empty()) << "run inside tests/helpers/bed/bed.sh nm or both";
  }
  // One setting of the profile as nmcli prints it.
  std::string profile_setting(const std::string& name) {
    auto out = run_command("nmcli", {"-g", name, "connection", "show", uuid_});
    return out ? *out : "(" + out.error() + ")";
  }
  void activate_again() {
    auto up = run_command("nmcli", {"connection", "up", uuid_});
    ASSERT_TRUE(up) << up.error();
  }
  std::string uuid_;
};

// NetworkManager 1.42 never carries out a reapply on an infinite lease.  The
// connect must still put the relays in use, and a disconnect after the
// profile was activated again while connected (a cable, a resume) must take
// them off.
TEST_F(Shapes, InfiniteLease) {
  ASSERT_EQ(var("BED_LEASE"), "infinite") << "run with bed.sh --lease infinite";
  const std::string net = var("BED_WHOAMI_NETWORK");
  const std::string relay = var("BED_WHOAMI_RELAY1");
  struct Row {
    const char* name;
    bool activated_while_connected;
    DisconnectMode mode;
  };
  const Row rows[] = {
      {"connect and disconnect", false, DisconnectMode::Dhcp},
      {"activated again while connected", true, DisconnectMode::Dhcp},
      {"activated again, previous servers", true, DisconnectMode::Previous},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    auto control = open_control(dir.path(), row.mode);
    ASSERT_EQ(whoami_becomes(net), net);
    auto on = connect(control);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, "DNS set to KAVRO relays on " + var("BED_DEV"));
    EXPECT_EQ(whoami_becomes(relay), relay);
    EXPECT_TRUE(control.backend->dns_on_relays());
    if (row.activated_while_connected) {
      activate_again();
      EXPECT_EQ(whoami_becomes(relay), relay);
    }
    let_settle();
    auto off = disable_dns(control);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, "DNS handed back to the network");
    EXPECT_EQ(whoami_becomes(net), net);
    EXPECT_FALSE(control.backend->dns_on_relays());
    EXPECT_EQ(backups_on_disk(control), std::nullopt);
    let_settle();
  }
}

// Killed between `nmcli connection modify` and `nmcli device reapply`: the
// profile says the relays, the device still uses the network's server.  The
// next start must not take that for connected, and either finishes the
// switch (the background watch's switch, when the relays are wanted) or
// hands it back.
TEST_F(Shapes, KilledBetweenModifyAndReapply) {
  const std::string net = var("BED_WHOAMI_NETWORK");
  const std::string relay = var("BED_WHOAMI_RELAY1");
  const CrashPoint after_modify{"after nmcli connection modify", "nmcli", "connection modify", true};
  for (const bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "the next start finishes the switch" : "the next start hands it back");
    ScratchDir dir;
    ASSERT_EQ(whoami_becomes(net), net);
    connect_and_crash_at(dir.path(), after_modify);
    EXPECT_EQ(nm_connection_dns(uuid_).servers, relays()) << "the crash came after the profile changed";
    auto control = open_control(dir.path(), DisconnectMode::Previous);
    EXPECT_FALSE(control.backend->dns_on_relays()) << "lookups still go to the network's server";
    EXPECT_EQ(whoami(), net);
    ASSERT_TRUE(wants_relays(control));
    if (finish) {
      // The network reads as moved: the switch is made again.
      ASSERT_TRUE(control.backend->direct_interface());
      auto again = enable_dns_if_wanted(control, switch_mark(control));
      ASSERT_TRUE(again && *again) << (again ? again->error() : std::string("not run"));
      EXPECT_TRUE(control.backend->dns_on_relays());
      EXPECT_EQ(whoami_becomes(relay), relay);
      let_settle();
    }
    auto off = disable_dns(control);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(whoami_becomes(net), net);
    EXPECT_EQ(nm_connection_dns(uuid_), NmDns{}) << "the profile is as it was";
    EXPECT_EQ(profile_setting("ipv4.dns-priority"), "0");
    EXPECT_EQ(backups_on_disk(control), std::nullopt);
    let_settle();
  }
}

// The profile's own static IPv6 DNS server: while connected no lookup
// reaches it, and the hand-back puts it back exactly.
TEST_F(Shapes, StaticIpv6Server) {
  const std::string v6 = var("BED_IPV6_DNS");
  ASSERT_FALSE(v6.empty()) << "run with bed.sh --ipv6-dns";
  const auto before = nm_connection_dns(uuid_);
  ASSERT_EQ(profile_setting("ipv6.dns"), "fd00\\:b\\:\\:53");
  for (auto mode : {DisconnectMode::Previous, DisconnectMode::Dhcp}) {
    SCOPED_TRACE(std::string(disconnect_mode_name(mode)));
    ScratchDir dir;
    auto control = open_control(dir.path(), mode);
    auto on = connect(control);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_RELAY1")), var("BED_WHOAMI_RELAY1"));
    const auto asked = whoami_queries("ipv6");
    EXPECT_EQ(lookups_outside(relay_answers(), 10), std::vector<std::string>{});
    EXPECT_EQ(whoami_queries("ipv6"), asked) << "the IPv6 server was asked while connected";
    EXPECT_EQ(read_text("/etc/resolv.conf").find(v6), std::string::npos) << read_text("/etc/resolv.conf");
    let_settle();
    auto off = disable_dns(control);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(nm_connection_dns(uuid_), before);
    EXPECT_EQ(profile_setting("ipv6.dns"), "fd00\\:b\\:\\:53");
    EXPECT_EQ(profile_setting("ipv4.dns-priority"), "0");
    EXPECT_EQ(lookups_outside({var("BED_WHOAMI_NETWORK"), var("BED_WHOAMI_IPV6")}, 5), std::vector<std::string>{});
    let_settle();
  }
}

// A second active link with its own DHCP server: systemd-resolved asks
// every link that has a default route, so while connected the relays'
// link must take every lookup; the hand-back gives the second link its
// share back.
TEST_F(Shapes, SecondLink) {
  ASSERT_FALSE(var("BED_DEV2").empty()) << "run with bed.sh --second-link";
  const auto before = nm_connection_dns(uuid_);
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Dhcp);
  auto on = connect(control);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_RELAY1")), var("BED_WHOAMI_RELAY1"));
  const auto asked = whoami_queries("second");
  EXPECT_EQ(lookups_outside(relay_answers(), 20), std::vector<std::string>{});
  EXPECT_EQ(whoami_queries("second"), asked) << "the second link's server was asked while connected";
  let_settle();
  auto off = disable_dns(control);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(nm_connection_dns(uuid_), before);
  EXPECT_EQ(profile_setting("ipv4.dns-priority"), "0");
  EXPECT_EQ(lookups_outside({var("BED_WHOAMI_NETWORK"), var("BED_WHOAMI_SECOND")}, 5), std::vector<std::string>{});
  if (var("BED_MODE") == "both") {
    auto link = run_command("resolvectl", {"dns", var("BED_DEV2")});
    ASSERT_TRUE(link) << link.error();
    EXPECT_NE(link->find(var("BED_SECOND_DNS")), std::string::npos) << *link;
  }
}

// Another device takes the default route while connected: the switched
// device keeps the relays, which still take every lookup, so the client
// must still say connected.
TEST_F(Shapes, SecondLinkTakesTheDefaultRoute) {
  ASSERT_FALSE(var("BED_DEV2").empty()) << "run with bed.sh --second-link";
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Dhcp);
  auto on = connect(control);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_RELAY1")), var("BED_WHOAMI_RELAY1"));
  let_settle();
  const std::string second = var("BED_NM_UUID2");
  ASSERT_TRUE(run_command("nmcli", {"connection", "modify", second, "ipv4.route-metric", "50"}));
  ASSERT_TRUE(run_command("nmcli", {"connection", "up", second}));
  // NetworkManager moves the default route when it gets to it; the limit
  // only ends a wait for a move that never comes.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (control.backend->interface_name() != var("BED_DEV2") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(control.backend->interface_name(), var("BED_DEV2"));
  EXPECT_EQ(lookups_outside(relay_answers(), 10), std::vector<std::string>{});
  EXPECT_TRUE(control.backend->dns_on_relays());
  let_settle();
  auto off = disable_dns(control);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(control.backend->dns_on_relays());
  EXPECT_EQ(lookups_outside({var("BED_WHOAMI_NETWORK"), var("BED_WHOAMI_SECOND")}, 5), std::vector<std::string>{});
}

// The user sets a server of their own on the profile while connected: the
// disconnect leaves it, hands back only what still holds the client's
// values (the flags that set the network's servers aside among them), and
// the status line names it.
TEST_F(Shapes, ServerSetByTheUserWhileConnectedStays) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Dhcp);
  auto on = connect(control);
  ASSERT_TRUE(on) << on.error();
  let_settle();
  ASSERT_TRUE(run_command("nmcli", {"connection", "modify", uuid_, "ipv4.dns", "8.8.8.8"}));
  auto off = disable_dns(control);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "DNS set to 8.8.8.8");
  EXPECT_EQ(profile_setting("ipv4.dns"), "8.8.8.8");
  // The network's servers are taken beside it again, as before the connect.
  EXPECT_EQ(profile_setting("ipv4.ignore-auto-dns"), "no");
  EXPECT_EQ(profile_setting("ipv6.ignore-auto-dns"), "no");
  EXPECT_EQ(profile_setting("ipv4.dns-priority"), "0");
  EXPECT_EQ(control.backend->current_dns(), std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(whoami_becomes(var("BED_WHOAMI_PUBLIC")), var("BED_WHOAMI_PUBLIC"));
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
}

// A hand-back right after someone else brought the profile up (a resume, a
// cable, the user; here: a new run that finds the backup): its reapply may
// come within a moment of the new lease, which can leave the device with
// no DNS server.  The network's server must answer afterwards, and the
// status line says the servers come from the network.
TEST_F(Shapes, HandBackRightAfterTheProfileCameUp) {
  const std::string net = var("BED_WHOAMI_NETWORK");
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ScratchDir dir;
    {
      auto first = open_control(dir.path(), DisconnectMode::Dhcp);
      auto on = connect(first);
      ASSERT_TRUE(on) << on.error();
    }
    let_settle();
    activate_again();
    auto control = open_control(dir.path(), DisconnectMode::Dhcp);
    auto off = disable_dns(control);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, "DNS handed back to the network");
    EXPECT_EQ(whoami_becomes(net), net);
    EXPECT_EQ(control.backend->current_dns(), std::vector<std::string>{});
    let_settle();
  }
}

// NetworkManager manages the DNS but is not running (it restarts;
// stop-network-manager.sh stopped it): the connect is refused with a
// sentence that says so, and nothing else takes over the DNS.
TEST_F(Shapes, NetworkManagerStoppedIsNotBypassed) {
  ScratchDir dir;
  auto control = open_control(dir.path(), DisconnectMode::Dhcp);
  const std::string before = read_text("/etc/resolv.conf");
  expect_refused_and_nothing_left(
      control,
      "NetworkManager manages the DNS of this computer but is not running now, so the DNS "
      "was not changed. Try again once NetworkManager runs.");
  EXPECT_EQ(read_text("/etc/resolv.conf"), before);
}

}  // namespace
}  // namespace kavro
