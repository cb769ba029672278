// The settings and utility commands: what they store, when settings.json
// is written (off the calling thread, through the one writer), what they
// log and answer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <fstream>

#include "helpers/log_capture.h"
#include "state/file_io.h"
#include "state/settings.h"
#include "support.h"
#include "watch/usage_report.h"

namespace kavro {
namespace {

using testing::call;
using testing::StateBed;

// A dispatcher whose off-main jobs wait until the test runs them.
struct QueuedDispatcher {
  explicit QueuedDispatcher(const StateBed& bed) {
    CommandEnv env(testing::test_runtime());
    env.state = bed.state;
    env.off_main = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    dispatcher = std::make_shared<CommandDispatcher>(std::move(env));
  }
  void run_jobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }
  std::deque<std::function<void()>> jobs;
  std::shared_ptr<CommandDispatcher> dispatcher;
};

TEST(SettingsCommands, StoredAtOnceWrittenOffTheCallingThread) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::function<bool(const SharedState&)> stored;
    std::function<bool(const Settings&)> saved;
    const char* start_line;  // or null
  };
  const std::vector<Case> cases = {
      {"set_telemetry",
       {{"enabled", false}},
       [](const SharedState& s) { return !s.telemetry.get(); },
       [](const Settings& f) { return !f.telemetry; },
       "command set_telemetry false"},
      {"set_notifications",
       {{"enabled", false}},
       [](const SharedState& s) { return !s.notifications.get(); },
       [](const Settings& f) { return !f.notifications; },
       "command set_notifications false"},
      {"set_auto_replace",
       {{"enabled", true}},
       [](const SharedState& s) { return s.auto_replace_ip.get(); },
       [](const Settings& f) { return f.auto_replace_ip; },
       nullptr},
      {"set_disconnect_mode",
       {{"mode", "dhcp"}},
       [](const SharedState& s) { return disconnect_mode_of(s.dns) == DisconnectMode::Dhcp; },
       [](const Settings& f) { return f.disconnect_mode == DisconnectMode::Dhcp; },
       "command set_disconnect_mode Dhcp"},
      {"set_ui_language",
       {{"lang", "fa"}},
       [](const SharedState& s) { return s.ui_lang.get() == "fa"; },
       [](const Settings& f) { return f.ui_lang == "fa"; },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    StateBed bed;
    QueuedDispatcher queued(bed);
    testing::LogCapture log;
    auto answer = call(*queued.dispatcher, c.command, c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_TRUE(c.stored(*bed.state));
    // Answered before the file was touched: the write waits in the queue.
    EXPECT_FALSE(std::filesystem::exists(bed.dir / "settings.json"));
    ASSERT_EQ(queued.jobs.size(), 1u);
    queued.run_jobs();
    EXPECT_TRUE(c.saved(read_settings(bed.dir.path())));
    EXPECT_EQ(testing::file_mode(bed.dir / "settings.json"), 0600u);
    auto lines = log.matching("command ");
    if (c.start_line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(std::string("[INFO][desktop_lib] ") + c.start_line), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << log.text();
    }
  }
}

TEST(SettingsCommands, LastChangeWinsWhateverOrderTheWritesRunIn) {
  StateBed bed;
  QueuedDispatcher queued(bed);
  (void)call(*queued.dispatcher, "set_telemetry", {{"enabled", false}});
  (void)call(*queued.dispatcher, "set_telemetry", {{"enabled", true}});
  (void)call(*queued.dispatcher, "set_notifications", {{"enabled", false}});
  // The writes run in reverse: each copies the live values when it writes.
  std::reverse(queued.jobs.begin(), queued.jobs.end());
  queued.run_jobs();
  auto saved = read_settings(bed.dir.path());
  EXPECT_TRUE(saved.telemetry);
  EXPECT_FALSE(saved.notifications);
}

// Switching the usage report on moves its reading to the log's end at that
// moment, before the switch is set, and keeps the position on disk before
// settings.json says on: nothing logged while it was off is ever sent.
TEST(SettingsCommands, TelemetryOnSkipsWhatWasLoggedWhileOff) {
  StateBed bed;
  testing::TempDir logs;
  const auto log_file = logs.path() / "mqp4.log";
  auto append = [&](const std::string& text) { std::ofstream(log_file, std::ios::app) << text; };
  auto position = std::make_shared<UsageReportPosition>(bed.dir.path(), log_file);
  CommandEnv env(testing::test_runtime());
  env.state = bed.state;
  env.usage_report = position;
  std::deque<std::function<void()>> jobs;
  env.off_main = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  auto dispatcher = std::make_shared<CommandDispatcher>(std::move(env));
  auto run_jobs = [&] {
    for (; !jobs.empty(); jobs.pop_front()) jobs.front()();
  };
  const auto offset_file = bed.dir / "telemetry_offset";

  append("sent while on\n");
  ASSERT_TRUE(call(*dispatcher, "set_telemetry", {{"enabled", false}}).ok);
  run_jobs();
  append("logged while off\n");
  ASSERT_TRUE(call(*dispatcher, "set_telemetry", {{"enabled", true}}).ok);
  const auto at_switch = std::filesystem::file_size(log_file);
  EXPECT_EQ(position->current().offset, at_switch) << "moved before any write";
  EXPECT_TRUE(bed.state->telemetry.get());
  ASSERT_EQ(jobs.size(), 1u);
  run_jobs();
  EXPECT_EQ(read_whole_file(offset_file), std::to_string(at_switch));
  EXPECT_TRUE(read_settings(bed.dir.path()).telemetry);

  // Already on: the reading stays where it is.
  append("logged while on\n");
  ASSERT_TRUE(call(*dispatcher, "set_telemetry", {{"enabled", true}}).ok);
  run_jobs();
  EXPECT_EQ(position->current().offset, at_switch);
}

// Quit right after a change: the exit finishes the writes the commands
// handed off, also those no pool thread has begun, and leaves no temporary
// file; the pool's late call of a write the exit ran does nothing.
TEST(SettingsCommands, ExitFinishesTheWritesHandedOff) {
  StateBed bed;
  QueuedDispatcher queued(bed);
  ASSERT_TRUE(call(*queued.dispatcher, "set_telemetry", {{"enabled", false}}).ok);
  ASSERT_TRUE(call(*queued.dispatcher, "set_ui_language", {{"lang", "fa"}}).ok);
  ASSERT_EQ(queued.jobs.size(), 2u);
  EXPECT_TRUE(finish_settings_writes(*bed.state, std::chrono::seconds(30)));
  auto saved = read_settings(bed.dir.path());
  EXPECT_FALSE(saved.telemetry);
  EXPECT_EQ(saved.ui_lang, "fa");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(bed.dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

  bed.state->ui_lang.set("en");
  queued.run_jobs();
  EXPECT_EQ(read_settings(bed.dir.path()).ui_lang, "fa") << "a write the exit ran runs once";
}

// A write held up on a slow disk past the exit's limit: the exit goes on,
// and the log names the change it could not wait for.  Once the disk is
// done the change is in the file all the same.
TEST(SettingsCommands, ExitNamesTheChangesItCouldNotWaitFor) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  FileWriteHooks slow_disk;
  slow_disk.before_sync = [&](const std::filesystem::path&) {
    if (writes++ != 0) return;
    entered.set_value();
    released.wait();
  };
  StateBed bed({}, nullptr, slow_disk);
  QueuedDispatcher queued(bed);
  ASSERT_TRUE(call(*queued.dispatcher, "set_telemetry", {{"enabled", false}}).ok);
  ASSERT_EQ(queued.jobs.size(), 1u);
  // The write is under way on a pool thread, held inside the write.
  std::thread pool_thread(std::move(queued.jobs.front()));
  queued.jobs.pop_front();
  entered.get_future().wait();

  testing::LogCapture log;
  EXPECT_FALSE(finish_settings_writes(*bed.state, std::chrono::milliseconds(0)));
  const auto lines = log.matching("[WARN][desktop_lib] settings: the exit waited 0 s for settings.json");
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("these changes may not be saved: set_telemetry {\"enabled\":false}"), std::string::npos)
      << lines[0];

  release.set_value();
  pool_thread.join();
  EXPECT_FALSE(read_settings(bed.dir.path()).telemetry);
}

// Not only the commands' writes: the account's own (a sign-in, a
// sign-out, as an expired session or the watchers make them, on any
// thread) are among those the exit waits for and names.
TEST(SettingsCommands, ExitWaitsForTheAccountsWritesToo) {
  struct Case {
    const char* what;
    std::function<void(SharedState&)> write;
  };
  const Case cases[] = {
      {"sign-out", [](SharedState& s) { s.sign_out(); }},
      {"sign-in", [](SharedState& s) { (void)s.store_session("tok-2", std::string("sara@example.com")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> hold{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FileWriteHooks slow_disk;
    slow_disk.before_sync = [&](const std::filesystem::path& temporary) {
      if (!temporary.filename().string().starts_with(".settings.json.") || !hold.exchange(false)) return;
      entered.set_value();
      released.wait();
    };
    StateBed bed({}, nullptr, slow_disk);
    hold = true;
    std::thread worker([&] { c.write(*bed.state); });
    entered.get_future().wait();

    testing::LogCapture log;
    const bool finished = finish_settings_writes(*bed.state, std::chrono::milliseconds(0));
    const auto lines = log.matching("[WARN][desktop_lib] settings: the exit waited 0 s for settings.json");
    // Released before any check can end the test: the writer must not be
    // left waiting.
    release.set_value();
    worker.join();
    EXPECT_FALSE(finished) << "the exit did not wait for it";
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(std::string("these changes may not be saved: ") + c.what), std::string::npos) << lines[0];
    EXPECT_TRUE(finish_settings_writes(*bed.state, std::chrono::milliseconds(0)));
  }
}

TEST(SettingsCommands, UnknownDisconnectChoiceChangesNothing) {
  for (const char* word : {"Public", "public ", " dhcp", "", "DHCP", "prev", "Previous"}) {
    SCOPED_TRACE(word);
    StateBed bed;
    QueuedDispatcher queued(bed);
    testing::LogCapture log;
    auto answer = call(*queued.dispatcher, "set_disconnect_mode", {{"mode", word}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Unknown disconnect DNS choice.");
    EXPECT_EQ(disconnect_mode_of(bed.state->dns), DisconnectMode::Previous);
    EXPECT_TRUE(queued.jobs.empty());
    EXPECT_TRUE(log.matching("set_disconnect_mode").empty());
  }
  StateBed bed;
  QueuedDispatcher queued(bed);
  for (const auto& [word, mode] : {std::pair{"public", DisconnectMode::Public},
                                   {"previous", DisconnectMode::Previous},
                                   {"dhcp", DisconnectMode::Dhcp}}) {
    EXPECT_TRUE(call(*queued.dispatcher, "set_disconnect_mode", {{"mode", word}}).ok);
    EXPECT_EQ(disconnect_mode_of(bed.state->dns), mode);
  }
  // The saves handed off hold the state until they have run.
  queued.run_jobs();
}

TEST(SettingsCommands, UiLanguage) {
  StateBed bed;
  QueuedDispatcher queued(bed);
  struct Step {
    const char* lang;
    const char* stored;
    std::size_t writes;  // jobs queued by this step
  };
  for (const auto& s : {Step{"de", "en", 1}, Step{"fa", "fa", 1}, Step{"fa", "fa", 0}, Step{"FA", "en", 1},
                        Step{"fa ", "en", 0}, Step{"en", "en", 0}}) {
    SCOPED_TRACE(s.lang);
    EXPECT_TRUE(call(*queued.dispatcher, "set_ui_language", {{"lang", s.lang}}).ok);
    EXPECT_EQ(bed.state->ui_lang.get(), s.stored);
    EXPECT_EQ(queued.jobs.size(), s.writes);
    queued.run_jobs();
  }
}

TEST(SettingsCommands, KeptWhenTheFileCannotBeWritten) {
  StateBed bed;
  std::filesystem::create_directory(bed.dir / "settings.json");  // in the way of every write
  auto dispatcher = testing::make_dispatcher(bed);
  auto answer = call(*dispatcher, "set_notifications", {{"enabled", false}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(bed.state->notifications.get());
  EXPECT_TRUE(std::filesystem::is_directory(bed.dir / "settings.json"));
}

TEST(ClientLog, LevelLabelCutAndEscapes) {
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  struct Case {
    const char* level;
    const char* record;
  };
  for (const auto& c : {Case{"warn", "[WARN]"}, Case{"error", "[ERROR]"}, Case{"info", "[INFO]"},
                        Case{"WARN", "[INFO]"}, Case{"debug", "[INFO]"}, Case{"", "[INFO]"}}) {
    SCOPED_TRACE(c.level);
    testing::LogCapture log(log::Level::Info);
    auto answer = call(*dispatcher, "client_log", {{"level", c.level}, {"message", "page loaded"}}, "tray");
    EXPECT_TRUE(answer.ok && answer.value.is_null());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(c.record) + "[desktop_lib] ui[tray] page loaded"), std::string::npos)
        << lines[0];
  }

  // 5000 characters, two bytes each: cut to the first 2000 characters.
  std::string persian;
  for (int i = 0; i < 5000; ++i) persian += "پ";
  {
    testing::LogCapture log;
    (void)call(*dispatcher, "client_log", {{"level", "info"}, {"message", persian}});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto at = lines[0].find("ui[main] ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(lines[0].substr(at + 9), persian.substr(0, 4000));
  }

  // A page cannot end the record and forge another.
  {
    testing::LogCapture log;
    const std::string forged =
        "x\n2030-01-01T00:00:00.000Z [ERROR][desktop_lib] dns enable failed\r\x1b[2J\xc2\x85\u2028\u2029\x7f\t\xff"
        "end";
    (void)call(*dispatcher, "client_log", {{"level", "error"}, {"message", forged}}, "pet");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("ui[pet] x\\n2030-01-01T00:00:00.000Z [ERROR][desktop_lib] dns enable failed\\r\\x1b[2J"
                            "\\u{0085}\\u{2028}\\u{2029}\\x7f\\t\\xffend"),
              std::string::npos)
        << lines[0];
  }
}

TEST(UtilityCommands, GetPlatform) {
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  auto answer = call(*dispatcher, "get_platform", {{"ignored", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(), R"({"os":"linux"})");
}

}  // namespace
}  // namespace kavro
