/*
 * Exercises the alerts task, which on each cycle may check the release endpoint, take a relay list
 * from it, announce releases and plan, traffic and route alerts, refresh the account, and write
 * settings.json. AlertsTest joins ServiceBed's fake service, shared state, recording services and
 * virtual clock with a log capture and a guard that puts back the process-wide relay list. A test
 * scripts the service's replies, changes state, drives a task's start() or cycle() to its end with
 * run_to_end, and then compares the recorded notifications, the log lines, the relay list and
 * settings.json. When a test replaces state, it rebuilds services on the new state before calling
 * task(), because task() reads context() at that moment.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "helpers/linux_fake_host.h"
#include "state/dns_backup_file.h"
#include "state/file_io.h"
#include "state/relay_list.h"
#include "watch/alerts_task.h"
#include "watch/route_monitor.h"
#include "watch_doubles.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Handed to each task through AlertsConfig. A release whose link is not https gets this address as
// its url, as the "http url" row expects.
const std::string kPanel = "https://panel.test";
// Only a prefix: version_requests() matches on starts_with, so the query "?os=linux&arch=x86_64"
// that the task appends still counts.
const char* kVersionPath = "/api/client/version";

// A 200 answer with a JSON body, the shape every successful release check gets here.
ScriptedReply release_reply(const std::string& body) { return ScriptedReply::json(200, body); }

// Reads and parses dir/settings.json. A missing or unparsable file records a non-fatal failure and
// yields default Settings, so the caller's comparisons still run and report the mismatch.
Settings settings_on_disk(const std::filesystem::path& dir) {
  auto text = read_whole_file(dir / "settings.json");
  if (!text) {
    ADD_FAILURE() << "no settings.json: " << text.error();
    return {};
  }
  auto parsed = parse_settings(*text);
  if (!parsed) ADD_FAILURE() << "settings.json does not parse: " << *text;
  return parsed.value_or(Settings{});
}

// The process-wide relay list, put back after each test.
class RelayListGuard {
 public:
  // Copies the list when the fixture is built. The rows of ReleaseCheckFixtures and
  // NewRelayListWhileConnectedStillHandsBack change it process-wide, and later tests compare
  // against it.
  RelayListGuard() : saved_(relay_list()) {}
  // The EXPECT reports a failed restore instead of letting it pass silently into the next test.
  ~RelayListGuard() { EXPECT_TRUE(set_relay_list(saved_)); }

 private:
  std::vector<std::string> saved_;
};

// Through the protected ServiceBed base come service, state, services, watched, clock, run_number
// and context(), which the tests below use directly.
class AlertsTest : public ::testing::Test, protected ServiceBed {
 protected:
  RelayListGuard relays_guard;
  LogCapture logs;

  // Each call builds a new AlertsTask on the current context(). Tests that call it several times
  // therefore see only what earlier tasks left in state and settings.json, such as
  // notified_version.
  std::unique_ptr<AlertsTask> task() {
    AlertsConfig config;
    config.panel_url = kPanel;
    return std::make_unique<AlertsTask>(context(), config);
  }
  // Counts the captured log lines that contain part.
  std::size_t count(const std::string& part) const { return logs.matching(part).size(); }
  std::size_t version_requests() const {
    std::size_t n = 0;
    // The bool from starts_with adds 0 or 1.
    for (const auto& r : service->requests()) n += r.target.starts_with(kVersionPath);
    return n;
  }
};

// Each row is a first cycle (a release check) on a fresh task and state.
TEST_F(AlertsTest, ReleaseCheckFixtures) {
  // Put into state->update before every row. A row expecting `earlier` shows that the cycle left
  // update alone, and a row expecting nullopt shows that it was cleared.
  const ReleaseInfo earlier{"0.1.99", "https://x.test", "", "", {}, std::nullopt};
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::optional<ReleaseInfo> update;  // what `update` holds afterwards (it starts as `earlier`)
    std::vector<std::string> relays;    // the relay list afterwards; empty: unchanged
    std::vector<std::string> notifications;
    const char* log_line;  // "": none of the relay lines
  };
  // The current list as a JSON array, so the "the same list" row offers back exactly what is
  // already set.
  const std::string same_relays = json(relay_list()).dump();
  const Row rows[] = {
      {"empty version: ignored whole",
       release_reply(R"({"version":"","relays":["198.18.0.7"]})"),
       earlier,
       {},
       {},
       ""},
      {"no version", release_reply(R"({"relays":["198.18.0.7"]})"), earlier, {}, {}, ""},
      {"a service error", ScriptedReply::json(500, R"({"error":"down"})"), earlier, {}, {}, "release check: down"},
      {"the connection closed",
       [] {
         ScriptedReply r;
         r.drop = true;
         return r;
       }(),
       earlier,
       {},
       {},
       "release check: Cannot reach 127.0.0.1"},
      {"not newer", release_reply(R"({"version":"0.1.27"})"), std::nullopt, {}, {}, ""},
      {"http url: the panel instead",
       release_reply(R"({"version":"0.2.0","url":"http://get.test/k"})"),
       ReleaseInfo{"0.2.0", kPanel, "", "", {}, std::nullopt},
       {},
       {"KAVRO update available | Version 0.2.0 is ready. Open the app to get it."},
       "release check: 0.2.0 is available (running 0.1.27)"},
      {"five relays",
       release_reply(
           R"({"version":"0.1.0","relays":["198.18.0.1","198.18.0.2","198.18.0.3","198.18.0.4","198.18.0.5"]})"),
       std::nullopt,
       {},
       {},
       "relay list from the site ignored: 198.18.0.1, 198.18.0.2, 198.18.0.3, 198.18.0.4, 198.18.0.5"},
      {"a loopback relay",
       release_reply(R"({"version":"0.1.0","relays":["198.18.0.1","127.0.0.1"]})"),
       std::nullopt,
       {},
       {},
       "relay list from the site ignored: 198.18.0.1, 127.0.0.1"},
      {"multicast and broadcast",
       release_reply(R"({"version":"0.1.0","relays":["224.0.0.251","255.255.255.255"]})"),
       std::nullopt,
       {},
       {},
       "relay list from the site ignored: 224.0.0.251, 255.255.255.255"},
      {"the unspecified address",
       release_reply(R"({"version":"0.1.0","relays":["0.0.0.0"]})"),
       std::nullopt,
       {},
       {},
       "relay list from the site ignored: 0.0.0.0"},
      {"the same list",
       release_reply(R"({"version":"0.1.0","relays":)" + same_relays + "}"),
       std::nullopt,
       {},
       {},
       ""},
      {"a new list, release not newer",
       release_reply(R"({"version":"0.1.0","relays":["198.18.0.7","198.18.0.8"]})"),
       std::nullopt,
       {"198.18.0.7", "198.18.0.8"},
       {},
       "relays from the site: 198.18.0.7, 198.18.0.8"},
  };
  // Each row gets its own WatchedState and services so that update, notified_version and
  // notifications start fresh. The relay list is process-wide, so `before` is read per row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = relay_list();
    WatchedState fresh{test_client(service->base_url())};
    state = fresh.state;
    // Rebuilt after state because RecordingServices is bound to the state it is given.
    services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
    state->update.set(earlier);
    // The row's reply replaces the previous route, and clearing the requests lets
    // version_requests() count only this row.
    service->on("GET", kVersionPath, row.reply);
    service->clear_requests();
    // New lines are those at or beyond this index.
    const auto lines_before = logs.lines().size();
    // The raw file text, compared after the cycle to tell whether anything rewrote it.
    const auto settings_before = read_whole_file(state->config_dir / "settings.json");

    auto alerts = task();
    run_to_end(alerts->cycle());

    // A first cycle makes exactly one release check.
    ASSERT_EQ(version_requests(), 1u);
    const auto request = service->requests().back();
    EXPECT_EQ(request.target, "/api/client/version?os=linux&arch=x86_64");
    // The header lookup is falsy when the header is absent.
    EXPECT_FALSE(request.header("authorization")) << "the check goes without the token";
    EXPECT_EQ(state->update.get(), row.update);
    // An empty row.relays stands for "unchanged", so the list must equal the one read before the
    // cycle.
    EXPECT_EQ(relay_list(), row.relays.empty() ? before : row.relays);
    EXPECT_EQ(services->notifications, row.notifications);
    const auto lines = logs.lines();
    std::vector<std::string> relay_lines;
    // Only lines naming "relay" or "release check" are checked; the cycle's other log lines are
    // ignored.
    for (auto i = lines_before; i < lines.size(); ++i)
      if (lines[i].find("relay") != std::string::npos || lines[i].find("release check") != std::string::npos)
        relay_lines.push_back(lines[i]);
    // Tests the first character: a row's "" expects no such line.
    if (*row.log_line) {
      ASSERT_EQ(relay_lines.size(), 1u);
      EXPECT_NE(relay_lines[0].find(row.log_line), std::string::npos) << relay_lines[0];
      // The line also carries the logging target "desktop_lib::alerts".
      EXPECT_NE(relay_lines[0].find("desktop_lib::alerts"), std::string::npos);
    } else {
      // gtest builds the streamed message only when the expectation fails, which is when
      // relay_lines has an element for front().
      EXPECT_TRUE(relay_lines.empty()) << relay_lines.front();
    }
    // settings.json changes only for a list taken or a release announced.
    const bool written = !row.relays.empty() || !row.notifications.empty();
    // Any difference in the file's text counts as a write. For example, the "not newer" row
    // neither takes a list nor notifies, so the text must be identical.
    EXPECT_EQ(read_whole_file(state->config_dir / "settings.json") != settings_before, written);
    if (!row.relays.empty()) {
      EXPECT_EQ(settings_on_disk(state->config_dir).relays, row.relays);
    }
  }
}

TEST_F(AlertsTest, EachReleaseIsAnnouncedOncePerInstallation) {
  // Notes in two languages; the expected ReleaseInfo below holds the "en" text and the "fa" text
  // in that order.
  const char* newer =
      R"({"version":"0.3.1","url":"https://get.test/k","notes":{"en":"Faster","fa":"سریع‌تر"}})";
  service->on("GET", kVersionPath, release_reply(newer));
  const ReleaseInfo release{"0.3.1", "https://get.test/k", "Faster", "سریع‌تر", {}, std::nullopt};

  // The first check stores the release, announces it once and records 0.3.1 as notified_version in
  // settings.json.
  run_to_end(task()->cycle());
  EXPECT_EQ(state->update.get(), release);
  EXPECT_EQ(services->notifications.size(), 1u);
  EXPECT_EQ(settings_on_disk(state->config_dir).notified_version, "0.3.1");

  // The same release at the next check: stored again, not announced again.
  state->update.set(std::nullopt);
  // A new task with update cleared, so storing the release again is visible; the count stays 1
  // because settings.json already names 0.3.1.
  run_to_end(task()->cycle());
  EXPECT_EQ(state->update.get(), release);
  EXPECT_EQ(services->notifications.size(), 1u);

  // A newer one while notifications are off: recorded, never shown later.
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.3.2"})"));
  // With notifications off, the newer 0.3.2 is still written as notified.
  state->notifications.set(false);
  run_to_end(task()->cycle());
  EXPECT_EQ(settings_on_disk(state->config_dir).notified_version, "0.3.2");
  state->notifications.set(true);
  // Back on, 0.3.2 is not announced, since settings.json already records it as notified.
  run_to_end(task()->cycle());
  EXPECT_EQ(services->notifications.size(), 1u);
  EXPECT_EQ(state->update.get()->version, "0.3.2");
}

// Built without a panel address of its own, a release without an https
// link points at the panel of the service the client talks to.
TEST_F(AlertsTest, ReleaseWithoutHttpsLinkPointsAtTheServicePanel) {
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.2.0","url":"ftp://get.test/k"})"));
  // Built without an AlertsConfig, so no panel address is given; the url falls back to the
  // service's base URL plus "/panel".
  AlertsTask alerts(context());
  run_to_end(alerts.cycle());
  ASSERT_TRUE(state->update.get());
  EXPECT_EQ(state->update.get()->url, service->base_url() + "/panel");
}

// A flood of route notices from the service: the first two shown, one
// notification counting the rest; none of them comes again.
TEST_F(AlertsTest, NoticeFloodFromTheServiceIsCountedNotShownOneByOne) {
  // Five hundred notices with distinct paths and messages.
  json notices = json::array();
  for (int i = 0; i < 500; ++i)
    notices.push_back(
        {{"kind", "unstable"}, {"path", "hub" + std::to_string(i)}, {"message", "Notice " + std::to_string(i)}});
  // The notices reach state->notices through refresh_account(), which reads service_notices from
  // this answer.
  service->on("GET", "/api/dns/ips",
              ScriptedReply::json(200, json{{"client_ip", "203.0.113.7"}, {"service_notices", notices}}.dump()));
  (void)run(services->refresh_account());
  // The test uses the count actually stored rather than assuming all 500 were kept; at least 4
  // leaves at least 2 for the summary.
  const auto stored = state->notices.get().size();
  ASSERT_GE(stored, 4u);

  auto alerts = task();
  run_to_end(alerts->cycle());
  // Two notices are shown one by one and one summary carries the rest. With 500 stored, the
  // summary would say 498.
  EXPECT_EQ(services->notifications,
            (std::vector<std::string>{"Route notice | Notice 0", "Route notice | Notice 1",
                                      "More route notices | " + std::to_string(stored - 2) +
                                          " more route notices came at once. See them all in the app."}));
  // A second cycle over the same notices shows nothing new.
  run_to_end(alerts->cycle());
  EXPECT_EQ(services->notifications.size(), 3u);

  // Three new ones at once are shown one by one.
  state->notices.set(
      {ServiceNotice{"a", "", "", "A"}, ServiceNotice{"b", "", "", "B"}, ServiceNotice{"c", "", "", "C"}});
  // Clearing leaves only this cycle's notifications. Three at once are below whatever counts as a
  // flood, so each is shown.
  services->clear();
  run_to_end(alerts->cycle());
  EXPECT_EQ(services->notifications,
            (std::vector<std::string>{"Route notice | A", "Route notice | B", "Route notice | C"}));
}

// settings.json after the welcome, a relay change and a release: each
// step changes its key and keeps what the user set.
TEST_F(AlertsTest, SettingsOnDisk) {
  // Keys the user set; `expected` is read back afterwards so every later comparison also checks
  // that they survive.
  ASSERT_TRUE(update_settings(state->config_dir, [](Settings& s) {
    s.ui_lang = "fa";
    s.telemetry = false;
    s.install_id = "0123456789abcdef0123456789abcdef";
  }));
  Settings expected = settings_on_disk(state->config_dir);

  // Not shown (the desktop refused it, or notifications are off): nothing
  // is written and the welcome is due again at the next start.
  services->deliver_answer = fail("no notification server");
  run_to_end(task()->start());
  state->notifications.set(false);
  // With notifications off, no attempt is made, so the recorded count stays at the one refused
  // attempt.
  run_to_end(task()->start());
  EXPECT_EQ(settings_on_disk(state->config_dir), expected);
  EXPECT_EQ(services->notifications.size(), 1u);

  // An empty answer lets delivery succeed again.
  services->deliver_answer = {};
  state->notifications.set(true);
  state->ui_lang.set("fa");
  // The welcome goes out in Persian, and only now is notifications_primed written.
  run_to_end(task()->start());
  expected.notifications_primed = true;
  EXPECT_EQ(settings_on_disk(state->config_dir), expected);
  ASSERT_EQ(services->notifications.size(), 2u);
  EXPECT_EQ(
      services->notifications[1],
      "اعلان\u200cهای KAVRO روشن است | از نسخه جدید، پایان اشتراک، سقف ترافیک و ناپایداری مسیر باخبر می\u200cشوید.");
  // A fourth start with notifications_primed already on disk shows nothing.
  run_to_end(task()->start());
  EXPECT_EQ(services->notifications.size(), 2u) << "shown once per installation";

  // 0.1.28 is newer than the running 0.1.27, so one cycle writes both the relays and
  // notified_version.
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.28","relays":["198.18.0.11","198.18.0.12"]})"));
  run_to_end(task()->cycle());
  // Only these two keys change; the user's ui_lang, telemetry and install_id stay as set.
  expected.relays = {"198.18.0.11", "198.18.0.12"};
  expected.notified_version = "0.1.28";
  EXPECT_EQ(settings_on_disk(state->config_dir), expected);
}

// The user switches the report off while the task writes settings.json:
// the switch holds.  Here it comes while the release is being announced,
// between the task's read of the file and its write.
TEST_F(AlertsTest, TheUsersSwitchHoldsWhileTheTaskWrites) {
  // A file must exist before the task reads it.
  state->save_settings();
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.4.0","relays":["198.18.0.21"]})"));
  // Runs inside the announcement, which by the test's comment falls between the task's read of
  // settings.json and its write.
  services->on_deliver = [this] {
    state->telemetry.set(false);
    state->save_settings();
  };
  run_to_end(task()->cycle());
  Settings on_disk = settings_on_disk(state->config_dir);
  // Telemetry stays off, so the task's write did not bring back the value it had read earlier.
  EXPECT_FALSE(on_disk.telemetry);
  EXPECT_EQ(on_disk.notified_version, "0.4.0");
  EXPECT_EQ(on_disk.relays, std::vector<std::string>{"198.18.0.21"});

  // And from another thread, over and over, while releases and relay lists
  // keep changing.
  services->on_deliver = nullptr;
  // Twenty answers, each a newer 0.5.i with relay 198.18.1.i, served in turn, one per cycle.
  std::vector<ScriptedReply> replies;
  for (int i = 0; i < 20; ++i)
    replies.push_back(release_reply(R"({"version":"0.5.)" + std::to_string(i) + R"(","relays":["198.18.1.)" +
                                    std::to_string(i) + R"("]})"));
  service->on("GET", kVersionPath, replies);
  std::atomic<bool> done{false};
  // Flips telemetry and saves as fast as it can until `done`, then saves off one last time.
  std::thread user([&] {
    bool on = true;
    while (!done) {
      state->telemetry.set(on);
      state->save_settings();
      on = !on;
    }
    state->telemetry.set(false);
    state->save_settings();
  });
  // Each cycle uses a fresh task and one scripted reply while the user thread keeps writing.
  for (int i = 0; i < 20; ++i) run_to_end(task()->cycle());
  done = true;
  user.join();
  // The task's last write came after the user's last one at the latest:
  // the file must still say off.
  run_to_end(task()->cycle());
  on_disk = settings_on_disk(state->config_dir);
  EXPECT_FALSE(on_disk.telemetry);
  EXPECT_EQ(on_disk.notified_version, "0.5.19");
}

// The task's writes of settings.json go the program's one way, which the
// exit waits for: a write held up on a slow disk keeps the exit waiting,
// and is named when the exit can wait no longer.
TEST_F(AlertsTest, ItsWritesAreAmongThoseTheExitWaitsFor) {
  // exchange(false) returns true only once per arming, so only the first sync after hold is set
  // blocks.
  std::atomic<bool> hold{false};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FileWriteHooks slow_disk;
  // Runs before each file sync; an armed hold signals `entered` and then waits until the test
  // releases it.
  slow_disk.before_sync = [&](const std::filesystem::path&) {
    if (!hold.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  // State with the token "tok-123" whose settings writes go through the slow-disk hooks; services
  // are rebuilt on it.
  WatchedState slow(test_client(service->base_url()), "tok-123", nullptr, slow_disk);
  state = slow.state;
  services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.0.1","relays":["198.18.0.31","198.18.0.32"]})"));

  hold = true;
  // The cycle runs on its own thread because it blocks inside the held write.
  std::thread round([&] { run_to_end(task()->cycle()); });
  entered.get_future().wait();
  // While the write is held, finish(0ms) gives up at once, and unfinished() names the write by its
  // label "relays from the site".
  EXPECT_FALSE(state->settings_writer->finish(0ms));
  EXPECT_EQ(state->settings_writer->unfinished(), std::vector<std::string>{"relays from the site"});
  release.set_value();
  round.join();
  // Once released and joined, nothing is pending, so finish(0ms) succeeds.
  EXPECT_TRUE(state->settings_writer->finish(0ms));
  EXPECT_EQ(settings_on_disk(state->config_dir).relays, (std::vector<std::string>{"198.18.0.31", "198.18.0.32"}));
}

// The schedule in virtual time: the welcome and the first release check 20 s
// after start, the account refresh every 20 cycles from cycle 20 on, the
// release check again at cycle 720, 30 s between cycles.
TEST_F(AlertsTest, ScheduleInVirtualTime) {
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.27"})"));
  // Stamps the recorded release and refresh times with virtual time, so they compare in exact
  // seconds.
  services->now = [this] { return clock->now(); };
  std::vector<double> waits;
  // Each sleep records the elapsed time. Once two release checks are seen, run_number becomes 2,
  // which, by the comment beside it, ends the run after cycle 720.
  clock->on_sleep = [&](auto) {
    waits.push_back(clock->elapsed());
    if (services->release_times.size() == 2) run_number = 2;  // ends after cycle 720
  };
  run_to_end(alerts_task(context(), AlertsConfig{{}, kPanel}));

  ASSERT_EQ(services->release_times.size(), 2u);
  EXPECT_EQ(clock->seconds(services->release_times[0]), 20.0);
  // 20 + 720 × 30 = 21620 s.
  EXPECT_EQ(clock->seconds(services->release_times[1]), 20.0 + 720 * 30);
  ASSERT_EQ(services->refresh_times.size(), 36u);  // cycles 20, 40, ..., 720
  for (std::size_t i = 0; i < 36; ++i)
    EXPECT_EQ(clock->seconds(services->refresh_times[i]), 20.0 + 30.0 * 20 * (i + 1)) << i;
  ASSERT_EQ(services->notifications.size(), 1u) << "the welcome";
  EXPECT_EQ(waits.front(), 20.0);
  // The second wait follows cycle 0: 20 + 30 = 50 s.
  EXPECT_EQ(waits[1], 50.0);
  EXPECT_EQ(waits.size(), 722u) << "the first wait and one after each of cycles 0 to 720";
}

TEST_F(AlertsTest, SignedOutNoRefreshAndTheRunEnds) {
  state->sign_out();
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.27"})"));
  clock->on_sleep = [&](auto) {
    // After 20 + 30 × 45 = 1370 s, about cycle 45, run_number is set to 7. That span holds the
    // refresh cycles 20 and 40 but not the second release check at cycle 720.
    if (clock->elapsed() > 20 + 30 * 45) run_number = 7;
  };
  run_to_end(alerts_task(context(), AlertsConfig{{}, kPanel}));
  EXPECT_TRUE(services->refresh_times.empty());
  EXPECT_EQ(services->release_times.size(), 1u) << "the check runs signed out too";
}

// The alerts of one task through a run of cycles, each row on the state the
// rows before it left.
TEST_F(AlertsTest, AlertSequence) {
  // Builds PlanInfo{paid, false, expired, days, "Pro", ""}.
  const auto plan = [](bool paid, bool expired, std::optional<std::int64_t> days) {
    return PlanInfo{paid, false, expired, days, "Pro", ""};
  };
  // With a limit, the two optional byte fields are 100 and 0; without one, both are empty.
  const auto traffic = [](std::uint32_t percent, bool limit, bool blocked) {
    return Bandwidth{1,
                     1,
                     0,
                     limit ? std::optional<std::uint64_t>(100) : std::nullopt,
                     limit ? std::optional<std::uint64_t>(0) : std::nullopt,
                     percent,
                     blocked};
  };
  const ServiceNotice unstable{"unstable", "ovh", "hetzner", "مسیر فرانسه ناپایدار است"};
  const ServiceNotice degraded{"degraded", "ovh2", "", "France 2 is slow"};
  // Pushes exit-path samples: -1 becomes an empty RouteSample (no answer), any other value a
  // sample carrying it.
  const auto exit_samples = [this](std::initializer_list<int> values) {
    for (int v : values)
      push_path_sample(*state, PathMode::Exit, v < 0 ? RouteSample{} : RouteSample{static_cast<std::uint32_t>(v)});
  };
  // The three-days text appears in three rows.
  const std::string left3 = "Your plan ends soon | 3 day(s) left on your plan. Renew in the web panel.";
  const std::string down = "Connection unstable | The France 1 route is not answering through the relay.";
  const std::string back = "Connection restored | The France 1 route is answering again.";

  struct Row {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> notifications;
  };
  // Rows run in order on one task, so each row starts from the state the rows before it left.
  // services->clear() makes each expected list hold only that cycle's notifications.
  const Row rows[] = {
      {"a plan already expired at start", [&] { state->plan.set(plan(true, true, 0)); }, {}},
      {"renewed, three days left", [&] { state->plan.set(plan(true, false, 3)); }, {left3}},
      {"still three", [] {}, {}},
      {"two",
       [&] { state->plan.set(plan(true, false, 2)); },
       {"Your plan ends soon | 2 day(s) left on your plan. Renew in the web panel."}},
      {"one",
       [&] { state->plan.set(plan(true, false, 1)); },
       {"Your plan ends soon | 1 day(s) left on your plan. Renew in the web panel."}},
      {"renewed for a month", [&] { state->plan.set(plan(true, false, 30)); }, {}},
      {"the next period's three days are told again", [&] { state->plan.set(plan(true, false, 3)); }, {left3}},
      {"expired after being active",
       [&] { state->plan.set(plan(true, true, 0)); },
       {"Your plan has ended | Your KAVRO plan has expired. Renew in the web panel."}},
      {"still expired", [] {}, {}},
      {"unpaid, two days: nothing", [&] { state->plan.set(plan(false, false, 2)); }, {}},
      {"paid, no days known: nothing", [&] { state->plan.set(plan(true, false, std::nullopt)); }, {}},
      {"zero days: nothing", [&] { state->plan.set(plan(true, false, 0)); }, {}},

      {"traffic already blocked at first sight", [&] { state->bandwidth.set(traffic(100, true, true)); }, {}},
      {"90 % with a limit",
       [&] { state->bandwidth.set(traffic(90, true, false)); },
       {"Traffic almost used up | 90% of this period's traffic is used."}},
      {"95 %: still the same alert", [&] { state->bandwidth.set(traffic(95, true, false)); }, {}},
      {"89 %", [&] { state->bandwidth.set(traffic(89, true, false)); }, {}},
      {"90 % again",
       [&] { state->bandwidth.set(traffic(90, true, false)); },
       {"Traffic almost used up | 90% of this period's traffic is used."}},
      {"95 % without a limit", [&] { state->bandwidth.set(traffic(95, false, false)); }, {}},
      {"blocked after being open",
       [&] { state->bandwidth.set(traffic(100, true, true)); },
       {"Traffic limit reached | This period's traffic is used up, so your IPs are blocked."}},

      {"two route notices",
       [&] {
         state->notices.set({unstable, degraded});
       },
       {"Route notice | The France 1 route is unstable. You are on Finland for now.",
        "Route notice | France 2 is slow"}},
      {"the same notices with a new message",
       [&] {
         auto changed = unstable;
         changed.message = "other words";
         state->notices.set({changed, degraded});
       },
       {}},
      {"one drops out", [&] { state->notices.set({degraded}); }, {}},
      {"it comes back, in Persian",
       [&] {
         state->ui_lang.set("fa");
         state->notices.set({unstable, degraded});
       },
       {"وضعیت مسیر | مسیر فرانسه ناپایدار است"}},
      {"back to English", [&] { state->ui_lang.set("en"); }, {}},

      {"connected, three unanswered exit samples",
       [&] {
         state->set_connected_flag(true);
         exit_samples({20, -1, -1, -1});
       },
       {down}},
      {"still down", [&] { exit_samples({-1}); }, {}},
      {"one answer is not yet back", [&] { exit_samples({25}); }, {}},
      {"two answers", [&] { exit_samples({30}); }, {back}},
      {"down again",
       [&] {
         exit_samples({-1, -1, -1});
       },
       {down}},
      {"disconnected while down", [&] { state->set_connected_flag(false); }, {}},
      {"reconnected: the old samples say nothing", [&] { state->set_connected_flag(true); }, {}},
      {"two unanswered in this connection",
       [&] {
         exit_samples({-1, -1});
       },
       {}},
      {"the third", [&] { exit_samples({-1}); }, {down}},
      {"off and on between two cycles",
       [&] {
         state->set_connected_flag(false);
         state->set_connected_flag(true);
         exit_samples({10, 10});
       },
       {}},
      {"down in the new connection",
       [&] {
         exit_samples({-1, -1, -1});
       },
       {down}},
      {"signed out while down", [&] { state->sign_out(); }, {}},
      {"signed in again, still down: no second alert",
       [&] {
         ASSERT_TRUE(state->store_session("tok-456", std::nullopt));
         exit_samples({-1});
       },
       {}},
      {"the plan's alerts start afresh", [&] { state->plan.set(plan(true, false, 3)); }, {left3}},
      {"notifications off: remembered, not shown",
       [&] {
         state->notifications.set(false);
         state->bandwidth.set(traffic(92, true, false));
       },
       {}},
      {"on again: not repeated", [&] { state->notifications.set(true); }, {}},
  };

  // 0.1.27 is not newer, so the release check adds nothing to any row.
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.27"})"));
  auto alerts = task();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    services->clear();
    row.change();
    run_to_end(alerts->cycle());
    EXPECT_EQ(services->notifications, row.notifications);
  }
  // The last rows leave traffic at 92% while notifications were off and the exit path still down;
  // both alerts still count as shown.
  EXPECT_TRUE(alerts->shown_alerts().contains("bw_high"));
  EXPECT_TRUE(alerts->shown_alerts().contains("path_down"));
}

// No state lock is held while a notification goes out: each one can be
// taken at once from another thread.
TEST_F(AlertsTest, NoLockHeldWhileNotifying) {
  std::vector<std::string> held;
  services->on_deliver = [&] {
    // Runs `take` on a detached thread and waits up to 2 s. A getter that does not return in time
    // counts as a held lock. The promise sits in a shared_ptr so that a thread still running after
    // the timeout keeps it alive.
    auto free_now = [](std::function<void()> take) {
      auto done = std::make_shared<std::promise<void>>();
      auto taken = done->get_future();
      std::thread([take, done] {
        take();
        done->set_value();
      }).detach();
      return taken.wait_for(2s) == std::future_status::ready;
    };
    // One getter for each piece of state the alerts read.
    const std::pair<const char*, std::function<void()>> locks[] = {
        {"plan", [s = state] { (void)s->plan.get(); }},
        {"bandwidth", [s = state] { (void)s->bandwidth.get(); }},
        {"notices", [s = state] { (void)s->notices.get(); }},
        {"exit_hub", [s = state] { (void)s->exit_hub.get(); }},
        {"path_samples", [s = state] { (void)s->path_samples.get(); }},
        {"notifications", [s = state] { (void)s->notifications.get(); }},
        {"ui_lang", [s = state] { (void)s->ui_lang.get(); }},
    };
    for (const auto& [name, take] : locks)
      if (!free_now(take)) held.push_back(name);
  };
  // A plan already expired at the first cycle raises nothing, as in AlertSequence.
  state->plan.set(PlanInfo{true, false, true, 0, "", ""});
  auto alerts = task();
  run_to_end(alerts->cycle());
  // Sets up four alerts for the second cycle: two days left, 99% used, one route notice, and three
  // unanswered exit samples while connected. on_deliver checks every lock during each of them.
  state->plan.set(PlanInfo{true, false, false, 2, "", ""});
  state->bandwidth.set(Bandwidth{1, 1, 0, 100, 0, 99, false});
  state->notices.set({ServiceNotice{"k", "ovh", "turkey", "m"}});
  state->set_connected_flag(true);
  for (int i = 0; i < 3; ++i) push_path_sample(*state, PathMode::Exit, std::nullopt);
  run_to_end(alerts->cycle());
  EXPECT_EQ(services->notifications.size(), 4u);
  EXPECT_TRUE(held.empty()) << held.front();
}

// A refresh that the service answers with 401 ends the session as the IP
// watch does: the DNS is handed back first.  Other failures change nothing.
TEST_F(AlertsTest, RefreshRejectedHandsTheDnsBackAndSignsOut) {
  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.27"})"));
  service->on("GET", "/api/dns/ips", ScriptedReply::json(500, R"({"error":"busy"})"));
  // A backup on disk and the DNS on the relays, so a sign-out has something to hand back.
  watched.set_backup(true);
  watched.backend->on_relays = true;
  auto alerts = task();
  // Twenty-one cycles, 0 to 20; the refresh at cycle 20 gets the 500.
  for (int i = 0; i <= 20; ++i) run_to_end(alerts->cycle());
  EXPECT_TRUE(state->session_token()) << "a 5xx signs nobody out";
  EXPECT_EQ(watched.backend->disables.load(), 0);

  service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"expired"})"));
  // Twenty more cycles reach the refresh at cycle 40, which gets the 401.
  for (int i = 0; i < 20; ++i) run_to_end(alerts->cycle());
  EXPECT_FALSE(state->session_token());
  EXPECT_EQ(watched.backend->disables.load(), 1);
  EXPECT_FALSE(watched.backup_on_disk());
  EXPECT_EQ(count("session rejected by the server, signing this device out"), 1u);
  // 21 + 20 = 41 cycles on the same task.
  EXPECT_EQ(alerts->cycles(), 41u);
}

// The service hands out a new relay list while the machine is on the old
// relays (the real Linux backend over a scripted machine): the list is
// taken and stored, and the disconnect still hands the DNS back.
TEST_F(AlertsTest, NewRelayListWhileConnectedStillHandsBack) {
  const std::vector<std::string> first = {"198.18.0.1", "198.18.0.2"};
  const std::vector<std::string> second = {"198.18.0.9"};
  // Sets the process-wide list that enable_dns applies; the fixture's guard restores it
  // afterwards.
  ASSERT_TRUE(set_relay_list(first));

  // Keeps a reference to the fake machine before the backend takes ownership, to read wlan0's
  // servers afterwards.
  auto host_owned = std::make_unique<FakeHost>();
  FakeHost& host = *host_owned;
  host.resolved = true;
  host.links["wlan0"] = {"192.168.1.1"};
  auto backend = std::make_unique<LinuxDnsBackend>(std::move(host_owned));
  TempDir dir;
  SharedStateInit init;
  init.config_dir = dir.path();
  init.dns = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  init.service_client = test_client(service->base_url());
  state = std::make_shared<SharedState>(std::move(init));
  services = std::make_shared<RecordingServices>(state, test_runtime().blocking());

  auto enabled = enable_dns(state->dns);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(host.links["wlan0"], first);

  service->on("GET", kVersionPath, release_reply(R"({"version":"0.1.27","relays":["198.18.0.9"]})"));
  run_to_end(task()->cycle());
  EXPECT_EQ(relay_list(), second);
  EXPECT_EQ(settings_on_disk(dir.path()).relays, second);
  // Changing the list does not make the relays that are already set count as off the relays.
  EXPECT_TRUE(state->dns.backend->dns_on_relays()) << "the relays set earlier still count";
  auto saved = read_backup_file(state->dns.backup_path);
  ASSERT_EQ(saved.size(), 1u);
  // The backup keeps the servers that were actually applied, not the new list.
  EXPECT_EQ(saved[0].relays, first) << "the backup remembers what was set";

  // The hand-back restores wlan0's previous server and removes the backup file.
  auto handed_back = disable_dns(state->dns);
  ASSERT_TRUE(handed_back) << handed_back.error();
  EXPECT_EQ(host.links["wlan0"], std::vector<std::string>{"192.168.1.1"});
  EXPECT_FALSE(state->dns.backend->dns_on_relays());
  EXPECT_FALSE(std::filesystem::exists(state->dns.backup_path));
}

}  // namespace
}  // namespace kavro::testing
