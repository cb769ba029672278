/*
 * Tests the code that reads DNS and routing state and changes NetworkManager DNS settings. The
 * pure parsers each get a table of raw text and the result expected from it: `ip` default-route
 * lines, terse nmcli fields, resolv.conf, resolvectl listings and polkit error texts. The StandIns
 * fixture puts shell scripts named systemctl, ip and nmcli in the scratch folder. Each script
 * appends its arguments and a "--" line to one shared log, so a test checks both the answer and
 * the exact command lines that ran. The nm_apply_dns cases pin the order of steps: modify, then
 * device lookup, then reapply, then connection up.
 */
#include "dns/net_queries.h"

#include <gtest/gtest.h>

#include "helpers/scratch_dir.h"

namespace kavro {
namespace {

// An empty device means the line must not parse. The metric is compared only when a device is
// expected.
struct RouteCase {
  std::string line;
  std::optional<std::string> device;
  std::uint32_t metric = 0;
};

// A missing, non-numeric, negative or out-of-range metric gives 0, and a leading '+' is accepted.
// 4294967295 is the largest uint32 and is kept, while 4294967296 is one past it and gives 0. The
// first dev and the first metric win. "default" must be the exact first token, compared with case.
TEST(ParseDefaultRoute, ReadsDeviceAndMetric) {
  const RouteCase cases[] = {
      {"default via 192.168.1.1 dev wlan0 proto dhcp metric 600", "wlan0", 600},
      {"default via 10.0.0.1 dev eth0 metric 100", "eth0", 100},
      {"default dev wg0 scope link", "wg0", 0},
      {"default via 10.0.0.1 metric 50", std::nullopt},
      {"default via 10.0.0.1 dev eth1 metric fast", "eth1", 0},
      {"default via 10.0.0.1 dev eth1 metric +7", "eth1", 7},
      {"default via 10.0.0.1 dev eth1 metric 4294967295", "eth1", 4294967295u},
      {"default via 10.0.0.1 dev eth1 metric 4294967296", "eth1", 0},
      {"default via 10.0.0.1 dev eth1 metric -1", "eth1", 0},
      {"default via 10.0.0.1 dev eth1 metric +", "eth1", 0},
      {"default via 10.0.0.1 dev eth1 metric", "eth1", 0},
      {"default via 10.0.0.1 dev eth1 metric 5 metric 9", "eth1", 5},
      {"  default\tdev  eth2   metric 3  ", "eth2", 3},
      {"default via 10.0.0.1 dev", std::nullopt},
      {"default via 10.0.0.1 dev a dev b", "a", 0},
      {"10.0.0.0/8 dev eth0 metric 1", std::nullopt},
      {"defaults dev eth0", std::nullopt},
      {"Default dev eth0", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The ASSERT stops the test before `*c.device` when the line parsed but no device was expected.
  for (const auto& c : cases) {
    auto route = parse_default_route(c.line);
    ASSERT_EQ(route.has_value(), c.device.has_value()) << c.line;
    if (!route) continue;
    // Reached only when both sides have a value, so dereferencing the expected optional is sound.
    EXPECT_EQ(route->device, *c.device) << c.line;
    EXPECT_EQ(route->metric, c.metric) << c.line;
  }
}

// A line with no metric counts as metric 0, so wg0 beats eth0 at 100 in the second case. Equal
// metrics go to the earlier line. A line without a device is skipped and the search goes on. The
// last line is read even without a trailing newline.
TEST(PickDefaultRouteDevice, LowestMetricThenEarliestLine) {
  const std::string wlan = "default via 192.168.1.1 dev wlan0 proto dhcp metric 600\n";
  const std::string eth = "default via 10.0.0.1 dev eth0 metric 100\n";
  const std::string wg = "default dev wg0 scope link\n";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {wlan + eth, "eth0"},
      {wlan + eth + wg, "wg0"},
      {"default dev a metric 5\ndefault dev b metric 5\n", "a"},
      {"default dev b metric 5\ndefault dev a metric 5", "b"},
      {"default via 10.0.0.1 metric 50\n" + wlan, "wlan0"},
      {"default via 10.0.0.1 metric 50\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [output, device] : cases) EXPECT_EQ(pick_default_route_device(output), device) << output;
}

// The lines come in the order the query asks for them (see the call log checked in
// ConnectionDnsReadsOutputOnlyOnSuccess): ipv4.dns, ipv4.ignore-auto-dns, ipv6.ignore-auto-dns,
// ipv6.dns, ipv4.dns-priority. servers6 and priority have defaults, so the three-line cases still
// build.
TEST(ParseNmDns, OneLineEachSetting) {
  struct Case {
    std::string output;
    std::vector<std::string> servers;
    bool ignore_auto;
    bool ignore_auto6;
    std::vector<std::string> servers6 = {};
    std::int32_t priority = 0;
  };
  // Servers are split on commas and whitespace, and empty items are dropped. Only "yes" after
  // trimming is true; "Yes" and "true" are false. Missing lines keep their defaults. A non-numeric
  // priority gives 0, and the escaped `\:` in IPv6 addresses becomes ':'.
  const Case cases[] = {
      {"192.168.1.1,1.0.0.1\nyes\nno\n", {"192.168.1.1", "1.0.0.1"}, true, false},
      {"\nno\nyes\n", {}, false, true},
      {" 8.8.8.8 , 1.1.1.1\t9.9.9.9,,\n yes \n yes", {"8.8.8.8", "1.1.1.1", "9.9.9.9"}, true, true},
      {"8.8.8.8", {"8.8.8.8"}, false, false},
      {"8.8.8.8\nYes\ntrue\n", {"8.8.8.8"}, false, false},
      {"", {}, false, false},
      // The terse form escapes the colons of IPv6 addresses.
      {"8.8.8.8\nno\nno\nfd00\\:b\\:\\:53,2001\\:db8\\:\\:1\n-2000\n",
       {"8.8.8.8"},
       false,
       false,
       {"fd00:b::53", "2001:db8::1"},
       -2000},
      {"\nno\nno\n\n100\n", {}, false, false, {}, 100},
      {"\nno\nno\n\nhigh\n", {}, false, false, {}, 0},
  };
  for (const auto& c : cases) {
    auto dns = parse_nm_dns(c.output);
    EXPECT_EQ(dns.servers, c.servers) << c.output;
    EXPECT_EQ(dns.ignore_auto, c.ignore_auto) << c.output;
    EXPECT_EQ(dns.ignore_auto6, c.ignore_auto6) << c.output;
    EXPECT_EQ(dns.servers6, c.servers6) << c.output;
    EXPECT_EQ(dns.priority, c.priority) << c.output;
  }
}

// Items are split on '|' and trimmed. Non-addresses are dropped, and a repeated address is kept
// once, in the order first seen.
TEST(ParseNmAppliedDns, AddressesBetweenBars) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"198.51.100.1 | 198.51.100.2", {"198.51.100.1", "198.51.100.2"}},
      {"192.0.2.1\n", {"192.0.2.1"}},
      {"", {}},
      {"192.0.2.1 | junk | 192.0.2.1", {"192.0.2.1"}},
  };
  for (const auto& [output, servers] : cases) EXPECT_EQ(parse_nm_applied_dns(output), servers) << output;
}

// What nmcli prints for an active DHCP profile (shortened), and for one
// without a lease.
TEST(ParseNmLeaseGranted, ExpiryLessLeaseTime) {
  // The granted time is expiry minus lease time, for example 1797255469 − 3600 = 1797251869. It is
  // empty when either option is missing or not a number, when expiry is negative, or when the
  // difference would be negative (100 − 3600).
  struct Case {
    const char* options;
    std::optional<std::int64_t> granted;
  };
  // Options are matched by whole name, so "requested_expiry" neither supplies expiry nor hides the
  // real one that follows.
  const Case cases[] = {
      {"broadcast_address = 192.0.2.255 | dhcp_client_identifier = 01\\:c6\\:a5 | dhcp_lease_time = 3600 | "
       "domain_name_servers = 192.0.2.1 | expiry = 1797255469 | ip_address = 192.0.2.165",
       1797251869},
      {"expiry = 1797255469 | dhcp_lease_time = 3600\n", 1797251869},  // either order, a line end
      {"", std::nullopt},
      {"dhcp_lease_time = 3600 | ip_address = 192.0.2.165", std::nullopt},  // no expiry
      {"expiry = 1797255469", std::nullopt},                                // no lease time
      {"expiry = 17972554x9 | dhcp_lease_time = 3600", std::nullopt},
      {"expiry = -5 | dhcp_lease_time = 3600", std::nullopt},
      {"expiry = 100 | dhcp_lease_time = 3600", std::nullopt},
      // A name that only ends like one of the two is another option.
      {"requested_expiry = 5 | expiry = 1797255469 | dhcp_lease_time = 3600", 1797251869},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_nm_lease_granted(c.options), c.granted) << c.options;
}

TEST(ResolvConfNameservers, TakesWholeAddressesInOrder) {
  const std::string text =
      "# Generated\n"
      "search example.com\n"
      "nameserver 192.168.1.1\n"
      "  nameserver   2001:db8::1  # trailing comment\n"
      "nameserver1.1.1.1\n"
      "nameserver 192.168.1.1\n"
      "nameserver 9.9.9.9#53\n"
      "nameserver fe80::1%eth0\n"
      "nameserver 1.1.1.1:53\n"
      "nameserver [::1]\n"
      "nameserver\n"
      "nameserver \n"
      "#nameserver 8.8.4.4\n"
      "; nameserver 8.8.4.4\n"
      "nameserver 010.1.1.1\n"
      "nameserver 256.1.1.1\n"
      "nameserver localhost\n"
      "nameserver\t::ffff:10.0.0.1\r\n"
      "options edns0\n"
      "nameserver 8.8.8.8";
  EXPECT_EQ(resolv_conf_nameservers(text), (std::vector<std::string>{"192.168.1.1", "2001:db8::1", "1.1.1.1",
                                                                     "192.168.1.1", "::ffff:10.0.0.1", "8.8.8.8"}));
  // Empty text gives an empty list, not an error.
  EXPECT_TRUE(resolv_conf_nameservers("").empty());
}

TEST(ResolvectlDns, ReadsAddressesWithoutPortsZonesOrRepeats) {
  struct Case {
    const char* output;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Link 3 (wlan0): 192.168.1.1 1.1.1.1#cloudflare-dns.com fe80::1%wlan0 192.168.1.1",
       {"192.168.1.1", "1.1.1.1", "fe80::1"}},
      {"Link 2 (dum0): 192.0.2.53:53530 198.51.100.53:53530", {"192.0.2.53", "198.51.100.53"}},
      {"Link 2 (dum0): [2001:DB8:0:0::1]:53 [fe80::2%dum0]:53", {"2001:db8::1", "fe80::2"}},
      {"Link 2 (dum0): [1.1.1.1]:53 1.1.1.1:99999", {}},
      {"Link 2 (dum0):", {}},
      {"", {}},
      {"Global: 9.9.9.9\nLink 2 (dum0): 10.0.0.1 junk 300.1.1.1", {"10.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resolvectl_dns(c.output), c.expected) << c.output;
}

// `resolvectl dns` of every link, as systemd-resolved 252 prints it: the
// backend asks it which links still name a relay.
TEST(ResolvedLinksDns, EveryLinkWithItsServers) {
  // The expected result lists Global with no servers and each link by the name in parentheses,
  // with the port removed. "Link 5 broken line" has no parenthesised name and is left out. The
  // second call keeps only the names with at least one server, in output order.
  const std::string output =
      "Global:\n"
      "Link 2 (dum0): 192.0.2.53 198.51.100.53:53530\n"
      "Link 3 (dum1): 100.64.0.1\n"
      "Link 4 (wg0):\n"
      "Link 5 broken line 192.0.2.1\n";
  EXPECT_EQ(parse_resolved_links_dns(output),
            (std::vector<ResolvedLinkDns>{
                {"Global", {}}, {"dum0", {"192.0.2.53", "198.51.100.53"}}, {"dum1", {"100.64.0.1"}}, {"wg0", {}}}));
  EXPECT_EQ(parse_resolved_links_with_servers(output), (std::vector<std::string>{"dum0", "dum1"}));
}

// Only the authentication, access-denied and privilege wordings count as a refusal. Other failures
// and empty text do not.
TEST(PermissionRefusal, PolkitAnswersOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"Failed to set DNS configuration: Interactive authentication required.", true},
      {"Failed to set DNS configuration: Access denied", true},
      {"Error: Failed to modify connection 'bed-wired': Insufficient privileges", true},
      {"Failed to set DNS configuration: Link dum0 not known", false},
      {"Failed to resolve interface \"x\": No such device", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_permission_refusal(text), expected) << text;
}

// The queries against stand-in programs found first in PATH: each writes
// its arguments, one per line, to a log and answers as the test says.
class StandIns : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  // Constructed after `dir`, whose path it needs, because members are initialised in declaration
  // order.
  testing::PathPrefix prefix{dir.path()};

  void stand_in(const std::string& name, const std::string& body) {
    dir.program(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (dir / "calls").string() +
                          "'\necho -- >> '" + (dir / "calls").string() + "'\n" + body);
  }
  std::string calls() { return testing::read_text(dir / "calls"); }
};

// Only stdout of exactly "active" with exit status 0 is true. A non-zero status, any other word,
// or the word printed to stderr gives false.
TEST_F(StandIns, ResolvedActiveOnlyForExactlyActive) {
  const std::pair<std::string, bool> cases[] = {
      {"echo active", true},      {"echo inactive; exit 3", false}, {"echo active; exit 3", false},
      {"echo activating", false}, {"echo active >&2", false},
  };
  for (const auto& [body, expected] : cases) {
    stand_in("systemctl", body);
    EXPECT_EQ(resolved_active(), expected) << body;
  }
  // 29 characters cover "is-active", "systemd-resolved" and "--" with their newlines (10 + 17 +
  // 2). The check therefore looks at the first of the five logged calls only.
  EXPECT_EQ(calls().substr(0, 29), "is-active\nsystemd-resolved\n--");
}

// The query is `ip -4 route show default`, and the lowest metric wins: eth0 at 100 over wlan0 at
// 600. A failing `ip` gives no device.
TEST_F(StandIns, DefaultRouteDeviceFromIp) {
  stand_in("ip",
           "printf 'default via 10.0.0.1 dev eth0 metric 100\\n"
           "default via 192.168.1.1 dev wlan0 proto dhcp metric 600\\n'");
  EXPECT_EQ(default_route_device(), "eth0");
  EXPECT_EQ(calls(), "-4\nroute\nshow\ndefault\n--\n");
  stand_in("ip", "echo 'RTNETLINK answers: error' >&2; exit 2");
  EXPECT_EQ(default_route_device(), std::nullopt);
  // A device name that would read as an option never leaves the query.
  stand_in("ip", "echo 'default dev -x metric 1'; echo 'default dev eth0 metric 5'");
  // One option-like device discards the whole answer, so eth0 on the next line is not chosen
  // either.
  EXPECT_EQ(default_route_device(), std::nullopt);
}

// A UUID is returned as printed, case kept, only in the 8-4-4-4-12 grouping. A non-zero exit
// rejects even a well-formed UUID.
TEST_F(StandIns, ConnectionUuidOfDevice) {
  stand_in("nmcli", "echo 7B2A1C3E-4D5F-4A6B-8C9D-0E1F2A3B4C5D");
  EXPECT_EQ(nm_connection_uuid("eth0"), "7B2A1C3E-4D5F-4A6B-8C9D-0E1F2A3B4C5D");
  EXPECT_EQ(calls(), "-g\nGENERAL.CON-UUID\ndevice\nshow\neth0\n--\n");
  stand_in("nmcli", "echo 7b2a1c3e4d5f-4a6b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(nm_connection_uuid("eth0"), std::nullopt);
  stand_in("nmcli", "echo 'Error: Device not found.' >&2; exit 10");
  EXPECT_EQ(nm_connection_uuid("eth0"), std::nullopt);
  stand_in("nmcli", "echo 7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d; exit 1");
  EXPECT_EQ(nm_connection_uuid("eth0"), std::nullopt);
  // Removing the log lets the final check prove that neither rejected name ("--help", empty) ran
  // nmcli at all.
  std::filesystem::remove(dir / "calls");
  EXPECT_EQ(nm_connection_uuid("--help"), std::nullopt);
  EXPECT_EQ(nm_connection_uuid(""), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}

// On a non-zero exit the printed fields are ignored and the default result comes back: no servers
// and both flags false.
TEST_F(StandIns, ConnectionDnsReadsOutputOnlyOnSuccess) {
  const std::string uuid = "7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d";
  stand_in("nmcli", "printf '192.168.1.1,1.0.0.1\\nyes\\nno\\n'");
  auto dns = nm_connection_dns(uuid);
  EXPECT_EQ(dns.servers, (std::vector<std::string>{"192.168.1.1", "1.0.0.1"}));
  EXPECT_TRUE(dns.ignore_auto);
  EXPECT_FALSE(dns.ignore_auto6);
  EXPECT_EQ(calls(),
            "-g\nipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns,ipv6.dns,ipv4.dns-priority\nconnection\nshow\n" +
                uuid + "\n--\n");
  stand_in("nmcli", "printf '8.8.8.8\\nyes\\nyes\\n'; exit 10");
  dns = nm_connection_dns(uuid);
  EXPECT_TRUE(dns.servers.empty());
  EXPECT_FALSE(dns.ignore_auto || dns.ignore_auto6);
}

// The modify call sets ipv4.dns (comma-joined, an empty value clears it) and both ignore flags. It
// then adds ipv6.dns and ipv4.dns-priority only when given. A GENERAL.DEVICES query follows. With
// a device, reapply is tried, and if it fails or the device looks like an option, `connection up`
// is run. No device, or a failed lookup, gives Inactive. A failing modify or up returns nmcli's
// stderr as the error.
TEST_F(StandIns, ApplyDnsSteps) {
  const std::string uuid = "7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d";
  const std::string modify = "connection\nmodify\n" + uuid + "\nipv4.dns\n";
  const std::string devices = "-g\nGENERAL.DEVICES\nconnection\nshow\n" + uuid + "\n--\n";
  struct Case {
    const char* name;
    std::string body;  // $1..: the arguments
    std::vector<std::string> servers;
    bool ignore_auto, ignore_auto6;
    // Holds either the NmApplied outcome or the failure text expected from the step that failed.
    Result<NmApplied> expected;
    std::string calls;
    // Empty leaves ipv6.dns untouched. An empty vector writes an empty value, clearing it.
    std::optional<std::vector<std::string>> servers6 = std::nullopt;
    std::optional<std::int32_t> priority = std::nullopt;
  };
  const Case cases[] = {
      {"reapply",
       "[ \"$1\" = -g ] && echo eth0; exit 0",
       {"192.0.2.53", "198.51.100.53"},
       true,
       true,
       NmApplied::Reapplied,
       modify + "192.0.2.53,198.51.100.53\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\n--\n" + devices +
           "device\nreapply\neth0\n--\n"},
      {"empty_list_no_devices",
       "exit 0",
       {},
       false,
       true,
       NmApplied::Inactive,
       modify + "\nipv4.ignore-auto-dns\nno\nipv6.ignore-auto-dns\nyes\n--\n" + devices},
      {"modify_fails",
       "echo 'Error: failed to modify connection.' >&2; exit 4",
       {"1.1.1.1"},
       true,
       false,
       fail("Error: failed to modify connection."),
       modify + "1.1.1.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nno\n--\n"},
      {"devices_fail",
       "[ \"$1\" = -g ] && exit 10; exit 0",
       {"1.1.1.1"},
       true,
       true,
       NmApplied::Inactive,
       modify + "1.1.1.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\n--\n" + devices},
      {"reapply_fails_up_succeeds",
       "[ \"$1\" = -g ] && echo 'eth0,eth1'; [ \"$2\" = reapply ] && { echo no >&2; exit 1; }; exit 0",
       {"1.1.1.1"},
       true,
       true,
       NmApplied::Activated,
       modify + "1.1.1.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\n--\n" + devices +
           "device\nreapply\neth0,eth1\n--\nconnection\nup\n" + uuid + "\n--\n"},
      {"reapply_and_up_fail",
       "[ \"$1\" = -g ] && echo eth0; [ \"$2\" = reapply ] && exit 1; [ \"$2\" = up ] && "
       "{ echo 'Error: Connection activation failed.' >&2; exit 4; }; exit 0",
       {"1.1.1.1"},
       true,
       true,
       fail("Error: Connection activation failed."),
       modify + "1.1.1.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\n--\n" + devices +
           "device\nreapply\neth0\n--\nconnection\nup\n" + uuid + "\n--\n"},
      {"option_like_device_skips_reapply",
       "[ \"$1\" = -g ] && echo '--help'; exit 0",
       {"1.1.1.1"},
       true,
       true,
       NmApplied::Activated,
       modify + "1.1.1.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\n--\n" + devices + "connection\nup\n" +
           uuid + "\n--\n"},
      // The IPv6 servers and the priority only when asked to change.
      {"ipv6_servers_and_priority",
       "[ \"$1\" = -g ] && echo eth0; exit 0",
       {"198.51.100.1"},
       true,
       true,
       NmApplied::Reapplied,
       modify +
           "198.51.100.1\nipv4.ignore-auto-dns\nyes\nipv6.ignore-auto-dns\nyes\nipv6.dns\n\nipv4.dns-priority\n-"
           "2000\n--\n" +
           devices + "device\nreapply\neth0\n--\n",
       std::vector<std::string>{},
       -2000},
      {"ipv6_servers_put_back",
       "[ \"$1\" = -g ] && echo eth0; exit 0",
       {},
       false,
       false,
       NmApplied::Reapplied,
       modify +
           "\nipv4.ignore-auto-dns\nno\nipv6.ignore-auto-dns\nno\nipv6.dns\nfd00:b::53,fd00:b::54\nipv4.dns-"
           "priority\n0\n--\n" +
           devices + "device\nreapply\neth0\n--\n",
       std::vector<std::string>{"fd00:b::53", "fd00:b::54"},
       0},
  };
  // The log is removed per case, so it holds only that case's commands.
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "calls");
    stand_in("nmcli", c.body);
    const auto got = nm_apply_dns(uuid,
                                  NmDnsChange{c.servers, c.ignore_auto, c.ignore_auto6, c.servers6, c.priority});
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) EXPECT_EQ(*got, *c.expected) << c.name;
    else EXPECT_EQ(got.error(), c.expected.error()) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
  }
  // The flag alone: servers the user set stay as they are.
  std::filesystem::remove(dir / "calls");
  stand_in("nmcli", "[ \"$1\" = -g ] && echo eth0; exit 0");
  // Fields left at their defaults are omitted from modify. Only ipv4.ignore-auto-dns is written,
  // and ipv4.dns and the IPv6 flag are not.
  NmDnsChange flag_only;
  flag_only.ignore_auto = false;
  const auto got = nm_apply_dns(uuid, flag_only);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(calls(), "connection\nmodify\n" + uuid + "\nipv4.ignore-auto-dns\nno\n--\n" + devices +
                         "device\nreapply\neth0\n--\n");
}

}  // namespace
}  // namespace kavro
