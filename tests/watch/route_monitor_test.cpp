/*
 * Tests the route monitor in four areas. It reads exit-path replies from the service into path
 * figures, cleans hub ids for the query, and keeps shared state: a ring of recent samples, the
 * last fetch outcome per hub, and a window in which a page counts as active. The `MonitorSchedule`
 * fixture runs the monitor task in virtual time, with recording doubles in place of the service
 * and the relays, and checks when it probes, when it fetches and when it stops. The echo tests run
 * over HTTPS on loopback and check which bodies count as an answer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "api/service_clients.h"
#include "watch/path_stats.h"
#include "watch/route_monitor.h"
#include "watch_doubles.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A negative value stands for a lost sample, so a case can mix answered and lost entries.
std::vector<RouteSample> ms(std::initializer_list<int> values) {
  std::vector<RouteSample> out;
  for (int v : values) out.push_back(v < 0 ? RouteSample{} : RouteSample{static_cast<std::uint32_t>(v)});
  return out;
}

// An absent or non-list `samples` gives no figures at all. With a list, any sample with `recv` 0,
// an empty object, a non-object or an unreadable number is lost, and an `rtt` of 0 becomes 1 ms.
// When something was sent, loss comes from the sums: sent 100 and received 90 gives 10, and more
// received than sent clamps to 0. When nothing was sent, loss is the share of lost samples. Only
// lowercase level words from the service are taken, with "excellent" mapped to good; anything else
// is computed from the samples.
TEST(ExitPathReply, Reading) {
  struct Case {
    const char* name;
    const char* reply;
    bool figures;
    std::vector<RouteSample> samples;
    std::uint32_t loss;
    const char* level;
  };
  const Case cases[] = {
      {"not an object", R"([1,2])", false, {}, 0, ""},
      {"empty object", R"({})", false, {}, 0, ""},
      {"no samples", R"({"level":"good"})", false, {}, 0, ""},
      {"samples not a list", R"({"samples":{}})", false, {}, 0, ""},
      {"empty list", R"({"samples":[]})", true, {}, 0, "unknown"},
      {"sent and received decide the loss, the samples the level",
       R"({"samples":[{"sent":50,"recv":45,"rtt":20},{"sent":50,"recv":45,"rtt":30}]})", true, ms({20, 30}), 10,
       "good"},
      {"more received than sent", R"({"samples":[{"sent":10,"recv":12,"rtt":20}]})", true, ms({20}), 0, "good"},
      {"nothing sent keeps the share of lost samples", R"({"samples":[{"recv":1,"rtt":10},{"recv":0,"rtt":5}]})",
       true, ms({10, -1}), 50, "poor"},
      {"recv 0 is lost even with a time; rtt 0 is 1 ms",
       R"({"samples":[{"sent":1,"recv":0,"rtt":9},{"sent":1,"recv":1,"rtt":0}]})", true, ms({-1, 1}), 50, "poor"},
      {"items that are not objects, or empty, are lost", R"({"samples":[3,{},null,{"sent":1,"recv":1,"rtt":7}]})",
       true, ms({-1, -1, -1, 7}), 0, "poor"},
      {"unreadable numbers count for nothing",
       R"({"samples":[{"sent":-4,"recv":-1,"rtt":5},{"sent":2,"recv":1,"rtt":1.5},{"sent":"2","recv":"1"}]})", true,
       ms({-1, -1, -1}), 50, "down"},
      {"excellent is good", R"({"level":"excellent","samples":[{"sent":1,"recv":0}]})", true, ms({-1}), 100, "good"},
      {"the service's own word", R"({"level":"fair","samples":[{"sent":1,"recv":1,"rtt":5}]})", true, ms({5}), 0,
       "fair"},
      {"other words are not taken", R"({"level":"GOOD","samples":[{"sent":1,"recv":0}]})", true, ms({-1}), 100,
       "down"},
      {"nor other values", R"({"level":3,"samples":[{"sent":1,"recv":1,"rtt":5}]})", true, ms({5}), 0, "good"},
      {"huge counts",
       R"({"samples":[{"sent":18446744073709551615,"recv":1,"rtt":5},{"sent":18446744073709551615,"recv":0}]})", true,
       ms({5, -1}), 99, "poor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = read_exit_path_reply(json::parse(c.reply));
    // A case that expects no figures stops here, so its `samples`, `loss` and `level` columns are
    // never read.
    ASSERT_EQ(stats.has_value(), c.figures);
    if (!stats) continue;
    EXPECT_EQ(stats->samples, c.samples);
    EXPECT_EQ(stats->loss, c.loss);
    EXPECT_EQ(stats->level, c.level);
    EXPECT_EQ(stats->mode, PathMode::Exit);
    EXPECT_EQ(stats->interval_ms, 60000u);
  }
}

// A list longer than a day of samples keeps the newest (they come last);
// the loss still counts all that were sent.
TEST(ExitPathReply, AWideListKeepsTheNewestSamples) {
  // Items 0–559 are lost and items 560–1999 answer with `rtt` equal to their index. Only the last
  // 1440 items are kept, so the front is 560. Loss still counts every sent item: 560 of 2000 is
  // 28.
  json reply = {{"samples", json::array()}};
  for (int i = 0; i < 2000; ++i)
    reply["samples"].push_back(i < 560 ? json{{"sent", 1}, {"recv", 0}} : json{{"sent", 1}, {"recv", 1}, {"rtt", i}});
  auto stats = read_exit_path_reply(reply);
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->samples.size(), 1440u);
  EXPECT_EQ(stats->samples.front(), RouteSample{560});
  EXPECT_EQ(stats->samples.back(), RouteSample{1999});
  EXPECT_EQ(stats->loss, 28u);
}

// Over HTTPS: a reply longer than the list bound still gives the newest
// samples, with the loss of those kept.
TEST(ExitPathReply, AReplyOverTheListBoundKeepsItsNewestSamples) {
  // Each reply is built on the fake service and fetched over HTTPS before it is read. In the 12000
  // row, the 1440 kept samples all answered, yet loss is 60. So the loss covers more than the kept
  // samples, but not all 12000, which would give 83.
  auto service = start_fake_service();
  WatchedState watched(test_client(service->base_url()));
  auto services = std::make_shared<RecordingServices>(watched.state, test_runtime().blocking());
  struct Case {
    int count;
    int lost;  // the oldest `lost` samples went unanswered
    std::uint32_t first_kept;
    std::uint32_t loss;
  };
  const Case cases[] = {
      {1440, 0, 1, 0},
      {6000, 1000, 4561, 0},
      {12000, 10000, 10561, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string body = R"({"samples":[)";
    for (int i = 1; i <= c.count; ++i)
      body += fmt::format(R"({}{{"sent":1,"recv":{},"rtt":{}}})", i > 1 ? "," : "", i > c.lost ? 1 : 0, i);
    body += "]}";
    service->on("GET", "/api/dns/exit-path", ScriptedReply::json(200, body));
    // The hub id and token here are arbitrary test values.
    auto reply = run(services->fetch_exit_path("ovh", "tok-123"));
    ASSERT_TRUE(reply.has_value());
    auto stats = read_exit_path_reply(*reply);
    ASSERT_TRUE(stats.has_value());
    ASSERT_EQ(stats->samples.size(), 1440u);
    EXPECT_EQ(stats->samples.front(), RouteSample{c.first_kept});
    EXPECT_EQ(stats->samples.back(), RouteSample{static_cast<std::uint32_t>(c.count)});
    EXPECT_EQ(stats->last, RouteSample{static_cast<std::uint32_t>(c.count)});
    EXPECT_EQ(stats->loss, c.loss);
  }
}

// Only ASCII letters, digits and hyphens are kept. Spaces, slashes, dots, underscores, ampersands,
// equals signs, percent signs and non-ASCII letters are dropped, so nothing can add a query
// parameter or a path step.
TEST(ExitPathReply, HubQueryKeepsLettersDigitsAndHyphens) {
  const std::pair<const char*, const char*> cases[] = {
      {"ovh", "ovh"},       {"de 1/x", "de1x"}, {"a-b_c.d", "a-bcd"}, {"HEL-2", "HEL-2"},
      {"x&hub=y", "xhuby"}, {"", ""},           {"ترکیه-1", "-1"},    {"%2F..", "2F"},
  };
  for (const auto& [hub, query] : cases) EXPECT_EQ(exit_path_hub_query(hub), query) << hub;
}

// A fresh state per test, with `t0` as the base for every time point.
class MonitorState : public ::testing::Test {
 protected:
  std::shared_ptr<SharedState> state = make_state(nullptr);
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// The ring holds at most 90 samples of one mode. The 91st push drops the oldest (1). A push in
// another mode empties the ring and starts it over with that mode; a lost sample is stored as an
// empty entry.
TEST_F(MonitorState, RingKeepsNinetySamplesOfOneMode) {
  for (std::uint32_t i = 1; i <= 91; ++i) push_path_sample(*state, PathMode::Relay, i);
  auto ring = state->path_samples.get();
  ASSERT_EQ(ring.samples.size(), 90u);
  EXPECT_EQ(ring.samples.front(), 2u);
  EXPECT_EQ(ring.samples.back(), 91u);
  push_path_sample(*state, PathMode::Exit, std::nullopt);
  ring = state->path_samples.get();
  EXPECT_EQ(ring.key, static_cast<std::uint8_t>(PathMode::Exit));
  ASSERT_EQ(ring.samples.size(), 1u);
  EXPECT_FALSE(ring.samples[0].has_value());
}

// A fetch is due when nothing is stored for the hub, or when the interval has passed since the
// last attempt: not at 19.999 s, but at exactly 20 s. The stored result holds one hub at a time.
TEST_F(MonitorState, FetchDueAndStoredOutcomes) {
  auto figures = path_stats(PathMode::Exit, ms({10, 20}), 60);
  EXPECT_TRUE(exit_path_fetch_due(*state, "ovh", t0, 20s)) << "nothing stored";
  store_exit_path_outcome(*state, "ovh", figures, t0);
  EXPECT_FALSE(exit_path_fetch_due(*state, "ovh", t0 + 19999ms, 20s));
  EXPECT_TRUE(exit_path_fetch_due(*state, "ovh", t0 + 20s, 20s));
  EXPECT_TRUE(exit_path_fetch_due(*state, "hetzner", t0 + 1s, 20s)) << "another hub";

  // A failed fetch 250 s later keeps the figures and their time; only the
  // attempt moves.
  store_exit_path_outcome(*state, "ovh", std::nullopt, t0 + 250s);
  auto kept = state->path_result.get();
  ASSERT_TRUE(kept && kept->stats);
  EXPECT_EQ(*kept->stats, figures);
  EXPECT_EQ(kept->stats_taken, t0);
  EXPECT_EQ(kept->last_attempt, t0 + 250s);

  // A failure for another hub replaces them with nothing.
  store_exit_path_outcome(*state, "hetzner", std::nullopt, t0 + 260s);
  auto other = state->path_result.get();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->hub, "hetzner");
  EXPECT_FALSE(other->stats);
  EXPECT_FALSE(other->stats_taken);
  EXPECT_EQ(other->last_attempt, t0 + 260s);
}

// With no mark set the monitor is inactive. With a mark it is active only while `now` is strictly
// before it, so at exactly 6 s it is off.
TEST_F(MonitorState, ActiveOnlyBeforeTheMark) {
  EXPECT_FALSE(monitor_active(*state, t0));
  state->monitor_active_until.set(t0 + 6s);
  EXPECT_TRUE(monitor_active(*state, t0 + 5999ms));
  EXPECT_FALSE(monitor_active(*state, t0 + 6s));
}

// The task in virtual time: the monitor's clock, a page that polls, and the
// service and the relays replaced by the record.
class MonitorSchedule : public ::testing::Test {
 protected:
  // Default fixture state: the constructor probes in `OwnSamplesEverySixtyToSeventySeconds` rely
  // on it, and the `signed_in` false case in
  // `SignedOutOrOffTheRelaysTakesNoSamplesAndFetchesNothing` swaps it out to take none.
  std::shared_ptr<SharedState> state = make_state(nullptr);
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Starts at 3, the value passed to `WatchContext`. Moving it to 4 at `end_at` is what ends the
  // run in these tests.
  std::atomic<std::uint64_t> counter{3};
  // The page's polls: every 2 s while the time is in [from, to].
  double poll_from = -1, poll_to = -1;
  double end_at = 300;

  // The case-loop test replaces `state`, `services` and `clock`, then calls this again so the
  // lambdas bind to the new objects.
  void SetUp() override {
    state->set_connected_flag(true);
    services->now = [c = clock] { return c->now(); };
    services->exit_path_answer = [](const std::string&, const std::string&) -> std::optional<json> {
      return json::parse(R"({"samples":[{"sent":10,"recv":10,"rtt":40}]})");
    };
    // At each wake that lands on the 2 s poll grid inside [`poll_from`, `poll_to`], the page keeps
    // the monitor active for 6 more seconds.
    clock->on_sleep = [this](auto now) {
      const double t = clock->seconds(now);
      if (t >= poll_from && t <= poll_to && std::fmod(t - poll_from, 2.0) == 0.0)
        keep_monitor_active(*state, now, now + 6s);
      if (t >= end_at) counter = 4;
    };
    // Tells the clock when the next poll comes, so a sleeping monitor can wake for it. For
    // `poll_from` 100.5 and t = 101: floor(0.5/2) = 0, so the next poll is 102.5. Before
    // `poll_from` the answer is `poll_from` itself, and past `poll_to` it is none.
    clock->next_event = [this](auto now) -> std::optional<std::chrono::steady_clock::time_point> {
      if (poll_from < 0) return std::nullopt;
      const double t = clock->seconds(now);
      const double poll = t < poll_from ? poll_from : poll_from + 2 * (std::floor((t - poll_from) / 2) + 1);
      if (poll > poll_to) return std::nullopt;
      return clock->at_seconds(poll);
    };
  }

  RouteMonitorConfig config() {
    RouteMonitorConfig c;
    // Half of every random range: the first sample at 30 s, then 65 s apart.
    c.random_below = [](std::uint64_t bound) { return bound / 2; };
    // A loopback port that should get no answer, so a test that reaches the echo gets a lost
    // sample instead.
    c.echo_url = "https://127.0.0.1:9/ip";
    return c;
  }
  void run_monitor() {
    // The 3 must match `counter` while the run should go on.
    RouteMonitor monitor(WatchContext{state, services, &test_runtime().blocking(), clock, &counter, 3}, config());
    run_to_end(monitor.run());
  }
  std::vector<double> seconds(const std::vector<std::chrono::steady_clock::time_point>& times) const {
    std::vector<double> out;
    for (auto t : times) out.push_back(clock->seconds(t));
    return out;
  }
};

// Probes land at 30 s and then every 65 s. All use port 53 because the IP is not synced. The next
// probe would be at 355 s, past `end_at` (300), so the sixth wake finds the run over.
TEST_F(MonitorSchedule, OwnSamplesEverySixtyToSeventySeconds) {
  run_monitor();
  EXPECT_EQ(seconds(services->probe_times), (std::vector<double>{30, 95, 160, 225, 290}));
  EXPECT_EQ(services->probe_ports, (std::vector<int>{53, 53, 53, 53, 53}));
  EXPECT_TRUE(services->fetch_times.empty()) << "no page asked";
  auto ring = state->path_samples.get();
  EXPECT_EQ(ring.key, static_cast<std::uint8_t>(PathMode::Relay));
  EXPECT_EQ(ring.samples.size(), 5u);
  EXPECT_EQ(clock->waits, 6) << "wakes only for its own samples (the sixth time to find the run over)";
  EXPECT_EQ(clock->elapsed(), 355) << "ends at its first wake after the run's end, having done nothing more";
}

// The page polls every 2 s from 100.5 s to 158.5 s, which keeps the monitor active until 164.5 s.
// That allows fetches at 100.5, 120.5, 140.5 and 160.5 s.
TEST_F(MonitorSchedule, FetchesEveryTwentySecondsWhileAPagePollsThenIdles) {
  poll_from = 100.5;  // the page opens during the idle wait
  poll_to = 160;
  services->exit_path_answer = [n = 0](const std::string&, const std::string&) mutable -> std::optional<json> {
    // The third fetch fails: the figures of the first two stay.
    if (++n == 3) return std::nullopt;
    return json::parse(R"({"samples":[{"sent":10,"recv":9,"rtt":40},{"sent":10,"recv":10,"rtt":44}]})");
  };
  run_monitor();
  EXPECT_EQ(seconds(services->fetch_times), (std::vector<double>{100.5, 120.5, 140.5, 160.5}))
      << "the idle monitor wakes at the page's first poll, fetches every 20 s while the page polls (until "
         "158.5 s), and none after its last 6 s";
  EXPECT_EQ(services->fetch_queries, (std::vector<std::string>{"ovh", "ovh", "ovh", "ovh"}));
  auto result = state->path_result.get();
  ASSERT_TRUE(result && result->stats);
  EXPECT_EQ(result->hub, "ovh");
  // The fourth fetch succeeded after the third failed, so its figures are stored. Sent 20 and
  // received 19 gives a loss of 5; the average (40+44)/2 is 42.
  EXPECT_EQ(result->stats->loss, 5u);
  EXPECT_EQ(result->stats->avg, 42u);
  EXPECT_EQ(clock->seconds(*result->stats_taken), 160.5);
  // Own samples go on at their own pace meanwhile.
  EXPECT_EQ(seconds(services->probe_times), (std::vector<double>{30, 95, 160.5, 225.5, 290.5}));
}

// Signed out, the monitor does nothing. Off the relays it takes no samples, but still fetches
// while the page polls: at 10, 30 and 50 s, which makes 3 fetches.
TEST_F(MonitorSchedule, SignedOutOrOffTheRelaysTakesNoSamplesAndFetchesNothing) {
  struct Case {
    const char* name;
    bool signed_in;
    bool connected;
    std::size_t probes;
    std::size_t fetches;
  };
  const Case cases[] = {
      {"signed out", false, true, 0, 0},
      {"DNS off the relays", true, false, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = make_state(nullptr, c.signed_in ? std::optional<std::string>("tok") : std::nullopt);
    services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
    clock = std::make_shared<VirtualClock>();
    SetUp();
    // Set after `SetUp`, because `SetUp` always marks the state connected.
    state->set_connected_flag(c.connected);
    counter = 3;
    poll_from = 10;
    poll_to = 50;
    end_at = 200;
    run_monitor();
    EXPECT_EQ(services->probe_times.size(), c.probes);
    EXPECT_EQ(services->fetch_times.size(), c.fetches);
    EXPECT_TRUE(state->path_samples.get().samples.empty());
  }
}

// Drives two single passes by hand instead of the whole run. The first, with the IP not yet
// synced, probes port 53 and records 42. The second, with the IP synced, probes port 80;
// `probe_answer` is cleared, so that sample is lost.
TEST_F(MonitorSchedule, SampleModes) {
  // Not registered: relay probes on port 53; registered without the echo
  // client: port 80, still relay samples, so the ring goes on.
  RouteMonitor monitor(WatchContext{state, services, &test_runtime().blocking(), clock, &counter, 3}, config());
  clock->advance(30s);
  run(monitor.pass());
  state->ip_synced.set(true);
  clock->advance(65s);
  services->probe_answer = std::nullopt;
  run(monitor.pass());
  EXPECT_EQ(services->probe_ports, (std::vector<int>{53, 80}));
  auto ring = state->path_samples.get();
  EXPECT_EQ(ring.key, static_cast<std::uint8_t>(PathMode::Relay));
  EXPECT_EQ(ring.samples, (std::deque<RouteSample>{42u, std::nullopt}));
}

// The echo check over HTTPS on loopback.
class EchoCheck : public ::testing::Test {
 protected:
  // A fake HTTPS service plays the echo endpoint; each test scripts its `/ip` reply.
  std::unique_ptr<FakeService> echo = start_fake_service();
  std::shared_ptr<HttpClient> client = test_client("");
  std::shared_ptr<WatchClock> clock = steady_watch_clock();

  static ScriptedReply plain(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain");
    return r;
  }
  // Returns the sample taken from one echo request, empty when the answer does not count.
  RouteSample check() { return run(echo_sample(*client, echo->base_url() + "/ip", *clock)); }
};

// Only a body that is exactly one address, optionally with surrounding whitespace, counts as
// answered. Because of the `i < 2` check below, the two valid rows must stay first. An answered
// sample is at least 1 ms.
TEST_F(EchoCheck, AnsweredOnlyByAnAddress) {
  ScriptedReply broken = plain(200, "203.0.113.7\n");
  broken.break_body = true;
  ScriptedReply dropped;
  dropped.drop = true;
  const std::pair<const char*, ScriptedReply> cases[] = {
      {"IPv4 with a line end", plain(200, "203.0.113.7\n")},
      {"IPv6 with blanks", plain(200, " \t2001:db8::1\r\n")},
      {"not an address", plain(200, "hello")},
      {"an address and more", plain(200, "203.0.113.7 203.0.113.8")},
      {"leading zero", plain(200, "203.0.113.07")},
      {"empty", plain(200, "")},
      {"invalid UTF-8", plain(200, "203.0.113.7\xff")},
      {"server error", plain(500, "203.0.113.7")},
      {"body broken off", broken},
      {"no answer", dropped},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    echo->on("GET", "/ip", cases[i].second);
    auto sample = check();
    EXPECT_EQ(sample.has_value(), i < 2);
    if (sample) {
      EXPECT_GE(*sample, 1u);
    }
  }
  // Every echo request goes to `/ip`, and none of them may carry a token.
  for (const auto& request : echo->requests()) {
    EXPECT_EQ(request.target, "/ip");
    EXPECT_FALSE(request.header("authorization")) << "no token goes to the echo endpoint";
  }
}

// The echo comes from a third party: the program's echo client takes a
// small body only, so a huge answer is a lost sample, not a huge read.
TEST_F(EchoCheck, TheProgramsEchoClientTakesASmallBodyOnly) {
  // Uses the program's own public-IP client settings, trusting only the test CA.
  HttpClientConfig config = public_ip_client_config();
  config.root_certificates = TestPki::shared().ca_pem;
  auto echo_client = HttpClient::create(config);
  ASSERT_TRUE(echo_client);
  client = *echo_client;
  // 64 trailing blanks are still accepted; the 1 MiB body below gives a lost sample.
  echo->on("GET", "/ip", plain(200, "203.0.113.7" + std::string(64, ' ')));
  EXPECT_TRUE(check().has_value());
  echo->on("GET", "/ip", plain(200, "203.0.113.7" + std::string(1 << 20, ' ')));
  EXPECT_FALSE(check().has_value());
}

// A registered, connected state with an echo client is sampled through the echo and never probes a
// relay. The Relay sample pushed first shows the switch: the ring changes to Exit mode with the
// single new entry.
TEST_F(EchoCheck, RegisteredAddressIsSampledThroughTheEcho) {
  echo->on("GET", "/ip", plain(200, "203.0.113.7\n"));
  WatchedState watched(nullptr, "tok", client);
  watched.state->set_connected_flag(true);
  watched.state->ip_synced.set(true);
  push_path_sample(*watched.state, PathMode::Relay, 12u);
  auto services = std::make_shared<RecordingServices>(watched.state, test_runtime().blocking());
  RouteMonitorConfig config;
  // With the random ranges at their lower end, the single pass below samples without waiting.
  config.random_below = [](std::uint64_t) { return 0; };
  config.echo_url = echo->base_url() + "/ip";
  RouteMonitor monitor(WatchContext{watched.state, services, &test_runtime().blocking(), clock}, config);
  run(monitor.pass());
  EXPECT_TRUE(services->probe_ports.empty());
  auto ring = watched.state->path_samples.get();
  EXPECT_EQ(ring.key, static_cast<std::uint8_t>(PathMode::Exit)) << "the other mode empties the ring";
  ASSERT_EQ(ring.samples.size(), 1u);
  EXPECT_TRUE(ring.samples[0].has_value());
}

}  // namespace
}  // namespace kavro::testing
