#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "helpers/wait_until.h"
#include "watch/ip_watch.h"
#include "watch_doubles.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string ips_reply(const std::string& ip, const std::string& status_members = "", const std::string& extra = "") {
  return R"({"client_ip":")" + ip + R"(","client_ip_status":{)" + status_members + R"(},"max_allowed":2)" + extra +
         "}";
}
const std::string kOwned = R"("is_owned_by_you":true)";
const std::string kLocked = R"(,"ips_locked":true,"trial_expired_notice":"Trial over")";
const std::string kFull409 =
    R"({"error":"Limit","current_ips":[{"ip_address":"198.51.100.1","label":"Laptop"},{"ip_address":"198.51.100.2"}],"new_ip":"203.0.113.9"})";

class IpWatchTest : public ::testing::Test {
 protected:
  LogCapture logs;
  std::unique_ptr<FakeService> service = start_fake_service();
  WatchedState watched{test_client(service->base_url())};
  std::shared_ptr<SharedState> state = watched.state;
  BackendDouble& backend = *watched.backend;
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
  IpWatch watch{WatchContext{state, services, &test_runtime().blocking()}};

  void cycle() { run_to_end(watch.cycle()); }
  std::size_t requests() const { return service->requests().size(); }
  // Log lines holding `part` ("" holds none).
  std::size_t count(const std::string& part) const { return part.empty() ? 0 : logs.matching(part).size(); }
};

// One watch through a run of cycles, each row set up on the state the rows
// before it left.
TEST_F(IpWatchTest, CycleTable) {
  struct Row {
    const char* name;
    bool on_relays;
    std::optional<ScriptedReply> get;  // GET /api/dns/ips; none: no request expected
    std::vector<ScriptedReply> posts;  // POST /api/dns/ips, in turn
    std::string public_ip_before;      // "-": leave as it is
    std::vector<std::string> events;
    std::vector<std::string> notifications;
    std::string last_reported;
    std::string log_line;  // "": none checked
    bool auto_replace = false;
  };
  const auto ok = [](std::string body) { return ScriptedReply::json(200, std::move(body)); };
  const Row rows[] = {
      {"off the relays, no backup: nothing asked", false, std::nullopt, {}, "-", {}, {}, ""},
      {"first known address: no event", true, ok(ips_reply("203.0.113.7", kOwned)), {}, "-", {}, {}, ""},
      {"same address again", true, ok(ips_reply("203.0.113.7", kOwned)), {}, "-", {}, {}, ""},
      {"new address registered",
       true,
       ok(ips_reply("203.0.113.8")),
       {ok("{}")},
       "-",
       {R"({"ip":"203.0.113.8","replaced_ip":null,"status":"registered"})"},
       {},
       "",
       "ip watch: public IP changed 203.0.113.7 -> 203.0.113.8, allowed (replaced None)"},
      {"same address, an older one replaced",
       true,
       ok(ips_reply("203.0.113.8")),
       {ScriptedReply::json(409, kFull409), ok("{}")},
       "-",
       {R"({"ip":"203.0.113.8","replaced_ip":"198.51.100.2","status":"registered"})"},
       {},
       "",
       R"(ip watch: public IP changed 203.0.113.8 -> 203.0.113.8, allowed (replaced Some("198.51.100.2")))",
       true},
      {"locked list refuses a new address",
       true,
       ok(ips_reply("198.51.100.9", "", kLocked)),
       {},
       "-",
       {R"({"ip":"198.51.100.9","message":"Trial over","status":"refused"})"},
       {"IP not registered | Trial over"},
       "198.51.100.9",
       "ip watch: 198.51.100.9 is not allowed: Trial over"},
      {"the same refusal is told once",
       true,
       ok(ips_reply("198.51.100.9", "", kLocked)),
       {},
       "-",
       {},
       {},
       "198.51.100.9"},
      {"off the relays clears the memory", false, std::nullopt, {}, "-", {}, {}, ""},
      {"so the refusal is told again",
       true,
       ok(ips_reply("198.51.100.9", "", kLocked)),
       {},
       "-",
       {R"({"ip":"198.51.100.9","message":"Trial over","status":"refused"})"},
       {"IP not registered | Trial over"},
       "198.51.100.9"},
      {"the check's own refusal: debug only",
       true,
       ok(ips_reply("10.0.0.5", kOwned)),
       {},
       "-",
       {},
       {},
       "198.51.100.9",
       "ip watch: server not reached: You are connected through the KAVRO VPN"},
      {"a refusal with a status for a shared address",
       true,
       ScriptedReply::json(403, R"({"error":"Blocked here"})"),
       {},
       "100.64.1.2",
       {R"({"ip":"100.64.1.2","message":"Blocked here","status":"vpn"})"},
       {"IP not registered | Blocked here"},
       "100.64.1.2"},
      {"just outside the shared range",
       true,
       ScriptedReply::json(403, R"({"error":"Blocked here"})"),
       {},
       "100.128.0.1",
       {R"({"ip":"100.128.0.1","message":"Blocked here","status":"refused"})"},
       {"IP not registered | Blocked here"},
       "100.128.0.1"},
      {"too long to be an address",
       true,
       ScriptedReply::json(403, R"({"error":"Blocked here"})"),
       {},
       "100.64.100.100.1",
       {R"({"ip":"100.64.100.100.1","message":"Blocked here","status":"refused"})"},
       {"IP not registered | Blocked here"},
       "100.64.100.100.1"},
      {"a server failure is no refusal",
       true,
       ScriptedReply::json(503, R"({"error":"Down for a moment"})"),
       {},
       "203.0.113.20",
       {},
       {},
       "100.64.100.100.1",
       "ip watch: the service failed for now (HTTP 503): Down for a moment"},
      {"device limit full",
       true,
       ok(ips_reply("203.0.113.9")),
       {ScriptedReply::json(409, kFull409)},
       "-",
       {R"({"current_ips":[{"ip_address":"198.51.100.1","label":"Laptop"},{"ip_address":"198.51.100.2"}],"ip":"203.0.113.9","status":"quota_full"})"},
       {"Device limit reached | Your new IP 203.0.113.9 was not registered. Replace a device in the app."},
       "203.0.113.9",
       "ip watch: public IP changed to 203.0.113.9 and the device limit is full"},
      {"device limit full again: told once",
       true,
       ok(ips_reply("203.0.113.9")),
       {ScriptedReply::json(409, kFull409)},
       "-",
       {},
       {},
       "203.0.113.9"},
      {"allowed again: memory cleared", true, ok(ips_reply("203.0.113.9", kOwned)), {}, "-", {}, {}, ""},
  };

  backend.direct = "eth0";
  backend.interface = "eth0";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    services->clear();
    service->clear_requests();
    backend.on_relays = row.on_relays;
    if (row.public_ip_before != "-") state->public_ip.set(row.public_ip_before);
    state->auto_replace_ip.set(row.auto_replace);
    if (row.get) service->on("GET", "/api/dns/ips", *row.get);
    if (!row.posts.empty()) service->on("POST", "/api/dns/ips", row.posts);
    const auto logged = count(row.log_line);
    const int reapplied = backend.reapplies;

    cycle();

    EXPECT_EQ(backend.reapplies - reapplied, row.on_relays ? 1 : 0) << "the alternate port is put back on the relays";
    EXPECT_EQ(requests() > 0, row.get.has_value());
    EXPECT_EQ(services->connected_calls, std::vector<bool>{row.on_relays});
    EXPECT_EQ(services->events, row.events);
    EXPECT_EQ(services->notifications, row.notifications);
    EXPECT_EQ(watch.last_reported_ip(), row.last_reported);
    if (!row.log_line.empty()) {
      EXPECT_EQ(count(row.log_line), logged + 1);
    }
    EXPECT_EQ(backend.enables, 0) << "nothing moved, nothing switched";
  }
  EXPECT_EQ(services->main_window_shown, 1);
}

TEST_F(IpWatchTest, SignedOutDoesNothingAtAll) {
  state->sign_out();
  backend.on_relays = true;
  cycle();
  cycle();
  EXPECT_EQ(backend.queries, 0);
  EXPECT_EQ(backend.reapplies, 0);
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(services->connected_calls.empty());
}

TEST_F(IpWatchTest, NotificationsFollowTheSettingAndTheLanguage) {
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("198.51.100.9", "", kLocked)));
  backend.on_relays = true;
  state->notifications.set(false);
  cycle();
  EXPECT_TRUE(services->notifications.empty());
  EXPECT_EQ(services->events.size(), 1u) << "the page is told all the same";

  backend.on_relays = false;  // clears the memory
  cycle();
  backend.on_relays = true;
  state->notifications.set(true);
  state->ui_lang.set("fa");
  cycle();
  EXPECT_EQ(services->notifications, std::vector<std::string>{"آی\u200cپی ثبت نشد | Trial over"});
}

// HTTP 401: the device is signed out and the DNS handed back as signing out
// does, whether or not the refusal is told again.
TEST_F(IpWatchTest, RejectedSessionSignsOutAndHandsTheDnsBack) {
  struct Case {
    const char* name;
    bool already_reported;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"first report",
       false,
       {json{{"ip", "203.0.113.7"}, {"message", "Unauthorized"}, {"status", "refused"}}.dump()}},
      {"address already reported", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedState fresh(test_client(service->base_url()));
    auto recorder = std::make_shared<RecordingServices>(fresh.state, test_runtime().blocking());
    IpWatch w{WatchContext{fresh.state, recorder, &test_runtime().blocking()}};
    fresh.backend->on_relays = true;
    fresh.backend->direct = "eth0";
    fresh.set_backup(true);
    fresh.state->public_ip.set("203.0.113.7");
    if (c.already_reported) {
      service->on("GET", "/api/dns/ips", ScriptedReply::json(403, R"({"error":"No"})"));
      run_to_end(w.cycle());
      ASSERT_EQ(w.last_reported_ip(), "203.0.113.7");
      recorder->clear();
    }
    service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Unauthorized"})"));
    run_to_end(w.cycle());

    EXPECT_FALSE(fresh.state->session_token().has_value());
    EXPECT_FALSE(std::filesystem::exists(fresh.state->config_dir / "session"));
    EXPECT_EQ(fresh.backend->disables, 1);
    EXPECT_FALSE(fresh.backup_on_disk());
    EXPECT_EQ(recorder->connected_calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(recorder->events, c.events);
    EXPECT_EQ(recorder->notifications.size(), c.events.size());
    if (!c.events.empty()) {
      EXPECT_EQ(recorder->notifications[0], "IP not registered | Unauthorized");
    }

    // Signed out now: the next cycles do nothing.
    recorder->clear();
    const int queries = fresh.backend->queries;
    run_to_end(w.cycle());
    EXPECT_EQ(fresh.backend->queries, queries);
    EXPECT_TRUE(recorder->events.empty());
  }
  EXPECT_EQ(logs.matching("session rejected by the server, signing this device out").size(), 2u);
}

// A 401 that answers a check made for a session that has since ended (a
// sign-out and a new sign-in while the request ran) must leave the new
// session alone.
TEST_F(IpWatchTest, RejectionOfAnEarlierSessionLeavesTheNewOneAlone) {
  ScriptedReply slow = ScriptedReply::json(401, R"({"error":"Unauthorized"})");
  slow.delay = 400ms;
  service->on("GET", "/api/dns/ips", slow);
  backend.on_relays = true;
  std::thread relogin([&] {
    ASSERT_TRUE(wait_until([&] { return !service->requests().empty(); }, 120s)) << "the check never asked";
    state->sign_out();
    ASSERT_TRUE(state->store_session("tok-new", std::nullopt));
  });
  cycle();
  relogin.join();
  EXPECT_EQ(state->session_token(), "tok-new");
  EXPECT_EQ(backend.disables, 0);
  EXPECT_TRUE(services->events.empty());
  EXPECT_TRUE(services->notifications.empty());
}

class MovedNetworkTest : public IpWatchTest {
 protected:
  void SetUp() override {
    watched.set_backup(true);
    backend.on_relays = false;
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", kOwned)));
  }
  void join(const std::string& device) {
    backend.on_relays = false;
    backend.direct = device;
    backend.interface = device;
  }
};

TEST_F(MovedNetworkTest, SwitchesTheNewNetworkOnceAndNotAgainWhereItFailed) {
  struct Row {
    const char* name;
    std::string device;
    Result<std::string> enable_answer;
    bool reaches_relays;
    int switches;  // switch attempts in this cycle
    std::vector<std::string> events;
    std::string failed_interface;
    std::string log_line;
  };
  const Row rows[] = {
      {"joined wlan0: switched",
       "wlan0",
       std::string("relays set on wlan0"),
       true,
       1,
       {R"({"ip":"203.0.113.7","status":"moved"})"},
       "",
       "ip watch: the network moved to wlan0: relays set on wlan0"},
      {"joined eth1: the switch fails",
       "eth1",
       fail("nmcli could not change the connection"),
       true,
       1,
       {},
       "eth1",
       "ip watch: the network moved to eth1 and its DNS could not be changed: nmcli could not change the connection"},
      {"still eth1: not tried again", "eth1", std::string("relays set"), true, 0, {}, "eth1"},
      {"eth2: tried, but the relays are not in the DNS",
       "eth2",
       std::string("relays set on eth2"),
       false,
       1,
       {},
       "eth2",
       "ip watch: the network moved to eth2 and its DNS could not be changed: relays set on eth2, but eth2 is still "
       "not on the relays"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    services->clear();
    join(row.device);
    backend.enable_answer = row.enable_answer;
    backend.enable_reaches_relays = row.reaches_relays;
    const int before = services->switches;
    const auto logged = count(row.log_line);
    cycle();
    EXPECT_EQ(services->switches - before, row.switches);
    EXPECT_EQ(services->events, row.events);
    EXPECT_EQ(watch.failed_interface(), row.failed_interface);
    EXPECT_TRUE(services->notifications.empty());
    if (!row.log_line.empty()) {
      EXPECT_EQ(count(row.log_line), logged + 1);
    }
  }
  // The DNS on the relays again without a move forgets the failed device.
  backend.on_relays = true;
  cycle();
  EXPECT_EQ(watch.failed_interface(), "");
}

TEST_F(MovedNetworkTest, MovedComesBeforeRegistered) {
  state->public_ip.set("198.51.100.50");
  join("wlan0");
  cycle();
  EXPECT_EQ(services->events,
            (std::vector<std::string>{R"({"ip":"203.0.113.7","status":"moved"})",
                                      R"({"ip":"203.0.113.7","replaced_ip":null,"status":"registered"})"}));
  EXPECT_EQ(services->connected_calls, (std::vector<bool>{false, true}));
}

// The registration check can take long.  A disconnect made meanwhile hands
// the DNS back and removes the backup: the watch must not switch the DNS
// to the relays again.
TEST_F(MovedNetworkTest, DisconnectDuringTheCheckIsNotUndone) {
  ScriptedReply slow = ScriptedReply::json(200, ips_reply("203.0.113.7", kOwned));
  slow.delay = 400ms;
  service->on("GET", "/api/dns/ips", slow);
  join("wlan0");
  std::thread disconnect([&] {
    ASSERT_TRUE(wait_until([&] { return !service->requests().empty(); }, 120s)) << "the check never asked";
    ASSERT_TRUE(disable_dns(state->dns));
  });
  cycle();
  disconnect.join();
  EXPECT_EQ(services->switches, 0);
  EXPECT_EQ(backend.enables, 0);
  EXPECT_FALSE(watched.backup_on_disk());
  EXPECT_TRUE(services->events.empty());
  EXPECT_EQ(logs.matching("ip watch: the relays were turned off meanwhile, wlan0 keeps its DNS").size(), 1u);
}

// A backup file that outlives a disconnect (an entry kept for a profile of a
// NetworkManager taken off the machine) is no moved network: with the relays
// not wanted, the watch neither registers the address nor switches.
TEST_F(MovedNetworkTest, BackupKeptAfterADisconnectIsNoMove) {
  join("wlan0");
  set_wants_relays(state->dns, false);
  ASSERT_TRUE(watched.backup_on_disk());
  cycle();
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(services->switches, 0);
  EXPECT_EQ(backend.enables, 0);
  EXPECT_TRUE(services->events.empty());
  EXPECT_EQ(services->connected_calls, std::vector<bool>{false});
}

// A disconnect or a sign-out that begins after the watch decided to switch,
// while its switch waits for the hand-back to end, is not undone either:
// the switch asks again once it is its turn.
TEST_F(MovedNetworkTest, HandBackAheadOfTheSwitchIsNotUndone) {
  struct Row {
    const char* name;
    std::function<void()> hand_back;
  };
  const Row rows[] = {
      {"disconnect", [&] { ASSERT_TRUE(disable_dns(state->dns)); }},
      {"sign-out",
       [&] {
         set_wants_relays(state->dns, false);
         ASSERT_TRUE(disable_dns(state->dns));
         state->sign_out();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!state->session_token()) {
      ASSERT_TRUE(state->store_session("tok-123", std::nullopt));
    }
    watched.set_backup(true);
    services->clear();
    backend.enables = 0;
    const auto logged = count("ip watch: the relays were turned off meanwhile, wlan0 keeps its DNS");
    join("wlan0");
    services->before_switch = row.hand_back;
    cycle();
    services->before_switch = nullptr;
    EXPECT_EQ(backend.enables, 0);
    EXPECT_FALSE(watched.backup_on_disk());
    EXPECT_TRUE(services->events.empty());
    EXPECT_EQ(count("ip watch: the relays were turned off meanwhile, wlan0 keeps its DNS"), logged + 1);
  }
}

// A connect that switches the DNS after the watch's look and before the
// watch's own switch has its turn has seen to the new network: the look is
// stale, and the watch switches nothing and tells nothing of a move.
TEST_F(MovedNetworkTest, ConnectAheadOfTheSwitchIsNotRepeated) {
  join("wlan0");
  services->before_switch = [&] { ASSERT_TRUE(enable_dns(state->dns)); };
  cycle();
  services->before_switch = nullptr;
  EXPECT_EQ(backend.enables, 1) << "the connect's switch only";
  EXPECT_TRUE(services->events.empty());
  EXPECT_EQ(watch.failed_interface(), "") << "nothing failed";
  EXPECT_EQ(count("ip watch: the DNS was switched meanwhile, wlan0 is left to that switch"), 1u);
  // The next look finds wlan0 on the relays.
  services->clear();
  cycle();
  EXPECT_EQ(services->connected_calls, std::vector<bool>{true});
  EXPECT_EQ(backend.enables, 1);
}

// A disconnect that overlaps the watch's look at the network makes its
// "on the relays" stale: the watch neither registers the address nor tells
// the tray, which would otherwise register the address after the
// disconnect had handed the DNS back.
TEST_F(IpWatchTest, DisconnectDuringTheLookRegistersNothing) {
  struct Row {
    const char* name;
    bool under_way_before;  // the hand-back began before the cycle
  };
  const Row rows[] = {{"begun during the look", false}, {"under way as the cycle begins", true}};
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", kOwned)));
  backend.direct = "eth0";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    watched.set_backup(true);
    backend.on_relays = true;
    services->clear();
    service->clear_requests();
    const auto logged = count("ip watch: the relays were turned off during this check, nothing is registered");
    if (!row.under_way_before) {
      backend.on_relays_asked = [&] { ASSERT_TRUE(disable_dns(state->dns)); };
      cycle();
    } else {
      // The hand-back holds the turn until the watch has read "on the
      // relays"; the watch's read then waits for it to end.
      std::promise<void> began, asked, go_on;
      backend.hand_back_begins = [&] {
        began.set_value();
        go_on.get_future().wait();
      };
      std::thread hand_back([&] { EXPECT_TRUE(disable_dns(state->dns)); });
      began.get_future().wait();
      backend.on_relays_asked = [&] { asked.set_value(); };
      std::thread look([&] { cycle(); });
      asked.get_future().wait();
      go_on.set_value();
      hand_back.join();
      look.join();
    }
    EXPECT_EQ(requests(), 0u) << "nothing registered";
    EXPECT_TRUE(services->connected_calls.empty()) << "the tray is not told a stale answer";
    EXPECT_EQ(backend.enables, 0);
    EXPECT_FALSE(watched.backup_on_disk());
    EXPECT_EQ(count("ip watch: the relays were turned off during this check, nothing is registered"), logged + 1);
  }
  // The next cycle looks again: off the relays now.
  services->clear();
  cycle();
  EXPECT_EQ(services->connected_calls, std::vector<bool>{false});
  EXPECT_EQ(requests(), 0u);
}

// A disconnect asked while the service answers the watch's check comes
// after the watch's reading: the new address is not registered for it.
TEST_F(IpWatchTest, DisconnectWhileTheServiceAnswersRegistersNothing) {
  ScriptedReply status = ScriptedReply::json(200, ips_reply("203.0.113.7"));
  status.hold = true;
  service->on("GET", "/api/dns/ips", status);
  service->on("POST", "/api/dns/ips", ScriptedReply::json(201, "{}"));
  backend.direct = "eth0";
  watched.set_backup(true);
  backend.on_relays = true;
  std::thread look([&] { cycle(); });
  ASSERT_TRUE(wait_until([&] { return requests() > 0; }, 120s)) << "the check never asked";
  ASSERT_TRUE(disable_dns(state->dns));
  service->release_held();
  look.join();
  for (const auto& r : service->requests()) EXPECT_NE(r.method, "POST") << "registered after the disconnect";
  EXPECT_EQ(count("ip watch: the relays were turned off while 203.0.113.7 was being checked, it is not registered"),
            1u);
}

// A connect's switch that overlaps the watch's look may show the network
// half way: the backup written, the servers not yet changed, which reads
// as a moved network.  The watch acts on no such look: it neither switches
// a second time, nor tells the page "moved", nor tells the tray.
TEST_F(IpWatchTest, SwitchDuringTheLookIsNoMove) {
  enum class When { UnderWayAsTheLookBegins, BeginsDuringTheLook, OverWithinTheLook };
  struct Row {
    const char* name;
    When when;
  };
  const Row rows[] = {
      {"under way as the look begins", When::UnderWayAsTheLookBegins},
      {"begins during the look", When::BeginsDuringTheLook},
      {"begins and ends within the look", When::OverWithinTheLook},
  };
  const std::string skipped = "ip watch: the DNS was being switched during this check, it looks again later";
  service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ips_reply("203.0.113.7", kOwned)));
  backend.direct = "eth0";
  backend.interface = "eth0";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Disconnected, as before the user's connect.
    watched.set_backup(false);
    backend.on_relays = false;
    backend.enables = 0;
    services->clear();
    service->clear_requests();
    const auto logged = count(skipped);

    std::promise<void> began, go_on;
    std::shared_future<void> let_go = go_on.get_future().share();
    std::thread connect;
    // The connect's switch, held half way until the look is over (or has
    // asked for a switch of its own, which then waits for its turn).
    auto start_connect = [&] {
      backend.switch_begins = [&, let_go] {
        began.set_value();
        let_go.wait();
      };
      connect = std::thread([&] { EXPECT_TRUE(enable_dns(state->dns)); });
      began.get_future().wait();
    };
    switch (row.when) {
      case When::UnderWayAsTheLookBegins: start_connect(); break;
      case When::BeginsDuringTheLook: backend.on_relays_asked = start_connect; break;
      case When::OverWithinTheLook:
        go_on.set_value();
        backend.on_relays_asked = [&] { EXPECT_TRUE(enable_dns(state->dns)); };
        break;
    }
    std::atomic<bool> looked{false};
    std::thread look([&] {
      cycle();
      looked = true;
    });
    EXPECT_TRUE(wait_until([&] { return looked || services->switches > 0; }, 120s)) << "the cycle never ended";
    if (row.when != When::OverWithinTheLook) go_on.set_value();
    look.join();
    if (connect.joinable()) connect.join();

    EXPECT_EQ(backend.enables, 1) << "the connect's switch only";
    EXPECT_EQ(services->switches, 0);
    EXPECT_TRUE(services->events.empty());
    EXPECT_TRUE(services->connected_calls.empty()) << "the tray is not told a stale answer";
    EXPECT_EQ(requests(), 0u) << "nothing is checked with the service on a stale look";
    EXPECT_EQ(count(skipped), logged + 1);
  }
  // The next look sees the relays in use: no move.
  services->clear();
  cycle();
  EXPECT_EQ(services->connected_calls, std::vector<bool>{true});
  EXPECT_EQ(backend.enables, 1);
  EXPECT_TRUE(services->events.empty());
}

// The loop: one cycle per wait, ended by the run counter.
TEST(IpWatchLoop, WaitsThirtySecondsBeforeEachCycleAndEndsWithTheRun) {
  auto service = start_fake_service();
  WatchedState watched(test_client(service->base_url()));
  watched.backend->on_relays = false;
  auto services = std::make_shared<RecordingServices>(watched.state, test_runtime().blocking());
  auto clock = std::make_shared<VirtualClock>();
  std::atomic<std::uint64_t> counter{7};
  std::vector<double> cycles_at;
  clock->on_sleep = [&](auto) {
    cycles_at.push_back(clock->elapsed());
    if (cycles_at.size() == 4) counter = 8;
  };
  WatchContext context{watched.state, services, &test_runtime().blocking(), clock, &counter, 7};
  run_to_end(ip_watch_task(context));
  EXPECT_EQ(cycles_at, (std::vector<double>{30, 60, 90, 120}));
  // Three cycles ran (after the fourth wait the run had ended).
  EXPECT_EQ(services->connected_calls, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace kavro::testing
