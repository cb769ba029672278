// The app-state view: the golden views the page tests use, the VPN and
// disconnect tables, the number and string forms, the connected flag.
//
// The page tests' fixtures (tests/program/pages/fixtures/*.json) are written by
// this writer.  After a change of the view, regenerate them with
//   KAVRO_WRITE_PAGE_FIXTURES=1 build/tests/kavro_app_tests --gtest_filter='GoldenView.*'
// and run the page tests (cd tests/program/pages && node --test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "app/app_state_view.h"
#include "support.h"

namespace kavro {
namespace {

using testing::RecordingBackend;
using testing::StateBed;

std::vector<ExitHub> four_hubs() {
  return {
      {"ovh", "France 1", "Paris", "Low latency to Europe", false, HubQuality{"excellent", 0.0, 0.4, 52u}, true},
      {"hetzner", "Finland", "Helsinki", "", false, HubQuality{"good", 0.5, 1.25, 71u}, false},
      {"turkey", "Turkey", "Istanbul", "Best for local games", true, HubQuality{"poor", 25.0 / 3, 4.1, 95u}, false},
      {"smart", "Smart", "Picks a working exit", "", true, std::nullopt, false},
  };
}

void sign_in(SharedState& state, const std::string& label) {
  ASSERT_TRUE(state.store_session("tok-" + label, label));
}

// One fixture: how its state is made.
struct Golden {
  const char* name;
  RecordingBackend::Answers backend;
  std::vector<DnsBackup> backups;
  DisconnectMode mode;
  std::function<void(SharedState&)> build;
};

std::vector<Golden> goldens() {
  RecordingBackend::Answers home;
  home.interface_name = "wlp2s0";
  home.previous_dns = {"192.168.1.1"};
  home.current_dns = {"192.168.1.1"};

  RecordingBackend::Answers on_relays = home;
  on_relays.dns_on_relays = true;
  on_relays.current_dns = {"192.0.2.53", "198.51.100.53"};

  RecordingBackend::Answers vpn;
  vpn.interface_name = "wg0";
  vpn.previous_dns = {};
  vpn.current_dns = {"10.8.0.1"};

  RecordingBackend::Answers wired;
  wired.interface_name = "enp3s0";
  wired.previous_dns = {};
  wired.current_dns = {};

  const std::vector<DnsBackup> home_backup = {
      {"2f0c7e3a-9d1b-4c55-8a77-3e1f6b2d9c10", {"192.168.1.1"}, false, false}};

  std::vector<Golden> list;
  list.push_back({"signed-out", home, {}, DisconnectMode::Public, [](SharedState& s) {
                    // Signed in with figures, then signed out: every account field cleared.
                    sign_in(s, "sara.rahimi@example.com");
                    IpStatusReply reply;
                    reply.client_ip = "203.0.113.7";
                    reply.exit_hubs = four_hubs();
                    reply.plan = PlanInfo{};
                    reply.ips = {{"203.0.113.7", "x", true, false, false, std::nullopt}};
                    reply.max_allowed = 2;
                    reply.notices = {{"unstable", "ovh", "", "m"}};
                    s.store_ip_status(reply);
                    s.rank.set(RankInfo{});
                    s.bandwidth.set(Bandwidth{});
                    s.relay_latency_ms.set(41);
                    s.sign_out();
                  }});

  list.push_back({"signed-in-disconnected", home, home_backup, DisconnectMode::Previous, [](SharedState& s) {
                    sign_in(s, "sara.rahimi@example.com");
                    IpStatusReply reply;
                    reply.client_ip = "203.0.113.7";
                    reply.plan = PlanInfo{false, true, false, 5, "Free Trial", "۵ روز مانده"};
                    reply.exit_hub = "hetzner";
                    reply.exit_hubs = four_hubs();
                    reply.ips = {{"198.51.100.24", "Office laptop", false, false, false, 172800}};
                    reply.max_allowed = 2;
                    s.store_ip_status(reply);
                    s.bandwidth.set(Bandwidth{734003200, 629145600, 104857600, 5368709120, 4634705920, 13, false});
                    s.rank.set(RankInfo{1, 3, 0, 0.1, NextRank{2, 5, 1}, "https://kavro.example/r/sara7"});
                    s.relay_latency_ms.set(41);
                  }});

  list.push_back(
      {"connected", on_relays, home_backup, DisconnectMode::Public, [](SharedState& s) {
         sign_in(s, "09121234567");
         IpStatusReply reply;
         reply.client_ip_status.is_owned_by_you = true;
         reply.client_ip = "203.0.113.7";
         reply.plan = PlanInfo{true, false, false, 23, "Pro 3 months", "۲۳ روز مانده"};
         reply.exit_hub = "ovh";
         reply.exit_hubs = four_hubs();
         reply.exit_hub_can_switch = true;
         reply.ips = {{"203.0.113.7", "لپ\u200cتاپ خانه", true, false, false, 2592000},
                      {"198.51.100.24", "Office laptop", false, false, false, 5400},
                      {"192.0.2.99", "", false, true, false, std::nullopt}};
         reply.max_allowed = 3;
         reply.notices = {{"failover", "turkey", "ovh", "مسیر ترکیه ناپایدار است. فعلاً از مسیر فرانسه ۱ متصل هستید."},
                          {"unstable", "hetzner", "", "مسیر فنلاند ناپایدار است و در حال بررسی است."}};
         s.store_ip_status(reply);
         s.bandwidth.set(Bandwidth{13421772800, 12884901888, 536870912, 53687091200, 40265318400, 25, false});
         s.rank.set(RankInfo{2, 6, 1, 0.15, NextRank{3, 10, 3}, "https://kavro.example/r/k7"});
         s.relay_latency_ms.set(38);
         s.update.set(ReleaseInfo{"0.1.28",
                                  "https://kavro.example/download/linux",
                                  "Faster reconnects.",
                                  "اتصال دوباره\u200cی سریع\u200cتر.",
                                  {"192.0.2.53", "198.51.100.53"},
                                  std::nullopt});
       }});

  list.push_back({"expired-blocked", wired, {}, DisconnectMode::Dhcp, [](SharedState& s) {
                    sign_in(s, "reza@example.com");
                    IpStatusReply reply;
                    reply.client_ip = "203.0.113.7";
                    reply.plan = PlanInfo{false, false, true, -4, "Pro 1 month", "منقضی شده"};
                    reply.exit_hub = "turkey2";
                    reply.exit_hubs = four_hubs();
                    reply.ips = {{"203.0.113.7", "Home", true, false, true, std::nullopt}};
                    reply.max_allowed = 1;
                    reply.notices = {{"failover", "turkey2", "hetzner", ""}, {"unstable", "ovh", "", ""}};
                    s.store_ip_status(reply);
                    s.bandwidth.set(Bandwidth{53687091200, 51539607552, 2147483648, 53687091200, 0, 100, true});
                  }});

  list.push_back({"behind-vpn", vpn, {}, DisconnectMode::Public, [](SharedState& s) {
                    sign_in(s, "sara.rahimi@example.com");
                    IpStatusReply reply;
                    reply.client_ip = "10.8.0.2";
                    reply.plan = PlanInfo{true, false, false, 999, "Pro lifetime", ""};
                    reply.exit_hubs = four_hubs();
                    reply.max_allowed = 2;
                    s.store_ip_status(reply);
                    s.relay_latency_ms.set(12);
                  }});

  const std::string mark =
      "<img src=x onerror=alert(1)><button data-action=\"toggle-connection\" class=\"injected\">x</button><b "
      "class=\"injected\">";
  RecordingBackend::Answers marked;
  marked.interface_name = "eth0" + mark;
  marked.previous_dns = {"1.1.1.1" + mark};
  marked.current_dns = {"9.9.9.9" + mark};
  list.push_back({"injection",
                  marked,
                  {{"eth0" + mark, {"8.8.4.4" + mark}, false, false}},
                  DisconnectMode::Previous,
                  [mark](SharedState& s) {
                    sign_in(s, "a" + mark + "@example.com");
                    IpStatusReply reply;
                    reply.client_ip = "203.0.113.7" + mark;
                    reply.plan = PlanInfo{true, false, false, 10, "Plan" + mark, "Left" + mark};
                    reply.exit_hub = "x" + mark;
                    reply.exit_hubs = {{"x" + mark, "Title" + mark, "Sub" + mark, "Note" + mark, false,
                                        HubQuality{"good" + mark, 1.0, 2.0, 30u}, false}};
                    reply.ips = {{"198.51.100.1" + mark, "Label" + mark, false, false, false, 60}};
                    reply.max_allowed = 2;
                    reply.notices = {{"failover" + mark, "Path" + mark, "Standin" + mark, "Message" + mark},
                                     {"unstable", "Path2" + mark, "", ""}};
                    s.store_ip_status(reply);
                    s.bandwidth.set(Bandwidth{1, 1, 0, std::nullopt, std::nullopt, 0, false});
                    s.rank.set(RankInfo{1, 1, 0, 0.1, std::nullopt, "https://kavro.example/r/" + mark});
                    s.update.set(ReleaseInfo{
                        "9.9" + mark,
                        "https://kavro.example/\"><button data-action=\"toggle-connection\" class=\"injected\">",
                        "Notes" + mark,
                        "Notes" + mark,
                        {},
                        std::vector<std::string>{"x" + mark}});
                  }});
  return list;
}

std::string written_view(const Golden& g) {
  StateBed bed(g.backend);
  bed.backend->set_backups(g.backups);
  set_disconnect_mode(bed.state->dns, g.mode);
  g.build(*bed.state);
  return app_state_view_json(state_snapshot(*bed.state)).dump();
}

TEST(GoldenView, PageFixturesAreTheWritersOwn) {
  const std::filesystem::path dir = KAVRO_PAGE_FIXTURES;
  const bool regenerate = std::getenv("KAVRO_WRITE_PAGE_FIXTURES") != nullptr;
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    const auto path = dir / (std::string(g.name) + ".json");
    const std::string view = written_view(g);
    if (regenerate) testing::write_text(path, view);
    EXPECT_EQ(testing::read_text(path), view) << "regenerate: see the head of " << __FILE__;
    // Compact, the 31 keys in their order.
    auto parsed = nlohmann::ordered_json::parse(view);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"connected",
                                              "logged_in",
                                              "public_ip",
                                              "behind_vpn",
                                              "ip_synced",
                                              "ip_other_account",
                                              "exit_hub",
                                              "exit_hubs",
                                              "exit_hub_can_switch",
                                              "ping_ms",
                                              "plan",
                                              "bandwidth",
                                              "interface_name",
                                              "os",
                                              "platform_supported",
                                              "version",
                                              "user_email",
                                              "auto_replace_ip",
                                              "window_mode",
                                              "previous_dns",
                                              "current_dns",
                                              "disconnect_dns",
                                              "disconnect_mode",
                                              "ips",
                                              "max_ips",
                                              "rank",
                                              "notices",
                                              "telemetry",
                                              "notifications",
                                              "desktop_pet",
                                              "update"}));
    EXPECT_EQ(parsed.dump(), view);
  }
}

TEST(StateSnapshot, AsksTheBackendInOrderAndSetsTheConnectedFlag) {
  for (bool on : {true, false}) {
    RecordingBackend::Answers answers;
    answers.dns_on_relays = on;
    StateBed bed(answers);
    bed.state->set_connected_flag(!on);
    auto view = state_snapshot(*bed.state);
    EXPECT_EQ(view.connected, on);
    EXPECT_EQ(bed.state->connected(), on);
    EXPECT_EQ(bed.backend->calls(), (std::vector<std::string>{"dns_on_relays", "interface_name", "previous_dns",
                                                              "current_dns", "backups"}));
  }
}

TEST(StateSnapshot, DisconnectServers) {
  const DnsBackup eth{"eth0", {"192.168.1.1", "192.168.1.2"}, false, false};
  const DnsBackup wifi{"wlan0", {"10.0.0.1"}, false, false};
  const DnsBackup empty_eth{"eth0", {}, true, false};
  using L = std::vector<std::string>;
  struct Case {
    const char* name;
    DisconnectMode mode;
    std::vector<DnsBackup> backups;
    L expected;
  };
  const std::vector<Case> cases = {
      {"public, whatever is saved", DisconnectMode::Public, {eth}, {"8.8.8.8", "1.1.1.1"}},
      {"public, nothing saved", DisconnectMode::Public, {}, {"8.8.8.8", "1.1.1.1"}},
      {"dhcp, even with backups", DisconnectMode::Dhcp, {eth}, {}},
      {"previous, no backup", DisconnectMode::Previous, {}, {}},
      {"previous, the interface's backup", DisconnectMode::Previous, {wifi, eth}, {"192.168.1.1", "192.168.1.2"}},
      {"previous, none for this interface: the first", DisconnectMode::Previous, {wifi}, {"10.0.0.1"}},
      {"previous, the matching backup is empty", DisconnectMode::Previous, {wifi, empty_eth}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateBed bed;  // interface eth0
    bed.backend->set_backups(c.backups);
    set_disconnect_mode(bed.state->dns, c.mode);
    auto view = state_snapshot(*bed.state);
    EXPECT_EQ(view.disconnect_dns, c.expected);
    EXPECT_EQ(view.disconnect_mode, c.mode);
  }
}

// The view reads the address as the registration does (the one reader's
// table is in the state's tests): an address with a leading zero, which
// the registration refuses, is not taken for one behind the VPN either.
TEST(StateSnapshot, BehindVpn) {
  const std::pair<const char*, bool> cases[] = {
      {"100.64.0.1", true}, {"192.168.1.1", true}, {"8.8.8.8", false},
      {"", false},          {"010.1.2.3", false},  {"10.0.0.1 ", false},
  };
  StateBed bed;
  for (const auto& [ip, behind] : cases) {
    bed.state->public_ip.set(ip);
    EXPECT_EQ(state_snapshot(*bed.state).behind_vpn, behind) << ip;
  }
}

TEST(ViewWriter, NumberAndStringForms) {
  AppStateView view;
  view.version = "0.1.27";
  view.public_ip = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 14) + "\xff" + "پ\u200cی";
  view.exit_hubs = {{"h", "", "", "", false,
                     HubQuality{"", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                std::nullopt},
                     false},
                    {"i", "", "", "", false, HubQuality{"", -0.0, 1e21, 4294967295u}, false},
                    {"j", "", "", "", false, HubQuality{"", 0.1 + 0.2, 5e-324, 0u}, false}};
  view.plan = PlanInfo{false, false, false, std::numeric_limits<std::int64_t>::min(), "", ""};
  view.bandwidth = Bandwidth{std::numeric_limits<std::uint64_t>::max(), 0, 0, std::nullopt, std::nullopt, 0, false};
  view.rank = RankInfo{255, 0, 0, 1.0, std::nullopt, ""};
  view.ping_ms = 4294967295u;
  const std::string text = app_state_view_json(view).dump();
  auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  EXPECT_TRUE(has(R"("public_ip":"q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                  "\x7f"
                  "\xef\xbf\xbd"
                  "پ\u200cی\""))
      << text;
  EXPECT_TRUE(has(R"({"level":"","loss_1h":null,"loss_24h":null,"rtt_ms":null})"));
  EXPECT_TRUE(has(R"({"level":"","loss_1h":0,"loss_24h":1e+21,"rtt_ms":4294967295})"));
  EXPECT_TRUE(has(R"({"level":"","loss_1h":0.30000000000000004,"loss_24h":5e-324,"rtt_ms":0})"));
  EXPECT_TRUE(has(R"("remaining_days":-9223372036854775808)"));
  EXPECT_TRUE(has(R"("total_bytes":18446744073709551615)"));
  EXPECT_TRUE(has(R"("commission_rate":1,"next":null,"referral_link":"")"));
  EXPECT_TRUE(has(R"("ping_ms":4294967295)"));
  EXPECT_TRUE(has(R"("user_email":null)"));
  EXPECT_TRUE(has(R"("exit_hub":"","exit_hubs":[{)"));
  EXPECT_TRUE(has(R"("ips":[],"max_ips":0,"rank":{)"));
  EXPECT_TRUE(has(R"("update":null})"));
  // Every double reads back as itself.
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["exit_hubs"][2]["quality"]["loss_1h"].get<double>(), 0.1 + 0.2);
  EXPECT_EQ(parsed["exit_hubs"][2]["quality"]["loss_24h"].get<double>(), 5e-324);
}

// Notes the thread that asks it.
class ThreadNotingBackend : public RecordingBackend {
 public:
  bool dns_on_relays() override {
    asked_on = std::this_thread::get_id();
    return RecordingBackend::dns_on_relays();
  }
  std::thread::id asked_on;
};

TEST(LoadStateSnapshot, RunsOnTheBlockingPool) {
  testing::TempDir dir;
  auto backend = std::make_unique<ThreadNotingBackend>();
  auto* noting = backend.get();
  SharedStateInit init;
  init.config_dir = dir.path();
  init.dns = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  auto state = std::make_shared<SharedState>(std::move(init));

  auto& runtime = testing::test_runtime();
  std::thread::id awaited_on;
  auto view = runtime.block_on(
      [](std::shared_ptr<SharedState> s, BlockingPool& pool, std::thread::id& worker) -> Task<Result<AppStateView>> {
        worker = std::this_thread::get_id();
        co_return co_await load_state_snapshot(std::move(s), pool);
      }(state, runtime.blocking(), awaited_on));
  ASSERT_TRUE(view && *view);
  EXPECT_EQ((*view)->interface_name, "eth0");
  EXPECT_NE(noting->asked_on, std::thread::id());
  EXPECT_NE(noting->asked_on, awaited_on) << "the snapshot ran on the awaiting worker";
  EXPECT_NE(noting->asked_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kavro
