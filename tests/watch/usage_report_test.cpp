#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "api/request_sender.h"
#include "state/file_io.h"
#include "helpers/wait_until.h"
#include "watch/usage_report.h"
#include "watch_doubles.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* kReportPath = "/api/client/telemetry";

ScriptedReply dropped() {
  ScriptedReply r;
  r.drop = true;
  return r;
}

DeviceInfo fixed_device() {
  DeviceInfo d;
  d.app_version = "0.1.27";
  d.locale = "en_US.UTF-8";
  d.model = "Test Box";
  d.os_version = "Debian GNU/Linux 12 (bookworm)";
  return d;
}

class UsageReportTest : public ::testing::Test, protected ServiceBed {
 protected:
  TempDir logs_dir;
  std::filesystem::path log_file = logs_dir.path() / "mqp4.log";
  std::filesystem::path offset_file = state->config_dir / "telemetry_offset";

  void SetUp() override {
    service->on("POST", kReportPath, ScriptedReply::json(200, "{}"));
    append("");
  }

  // A reading position of its own, as a new run of the program has.
  std::shared_ptr<UsageReportPosition> new_position() const {
    return std::make_shared<UsageReportPosition>(state->config_dir, log_file);
  }
  std::unique_ptr<UsageReport> started(std::shared_ptr<UsageReportPosition> position = nullptr) {
    UsageReportConfig config;
    config.device_info = fixed_device;
    auto report = std::make_unique<UsageReport>(context(), position ? position : new_position(), config);
    EXPECT_TRUE(run(report->start()));
    return report;
  }
  // What set_telemetry does when it turns the report on.
  void switch_on(UsageReportPosition& position) {
    position.switched_on();
    state->telemetry.set(true);
    position.save();
  }
  void append(const std::string& bytes) { std::ofstream(log_file, std::ios::app | std::ios::binary) << bytes; }
  std::vector<RecordedRequest> reports() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service->requests())
      if (r.target == kReportPath) out.push_back(r);
    return out;
  }
  // The lines of the last report the service received.
  std::vector<std::string> last_lines() const {
    auto sent = reports();
    if (sent.empty()) return {};
    return json::parse(sent.back().body).at("logs").get<std::vector<std::string>>();
  }
  std::optional<std::string> offset_on_disk() const {
    auto text = read_whole_file(offset_file);
    return text ? std::optional(*text) : std::nullopt;
  }
};

// One task through a run of rounds, each row on what the rows before it
// left.
TEST_F(UsageReportTest, RoundsAgainstTheService) {
  struct Row {
    const char* name;
    std::string appended;
    ScriptedReply reply;
    bool sent;
    std::vector<std::string> lines;
    std::uint64_t offset;
    std::uint32_t silent;
  };
  const auto ok = ScriptedReply::json(200, "{}");
  const Row rows[] = {
      {"the first round sends the complete lines", "one\ntwo\npart", ok, true, {"one", "two"}, 8, 0},
      {"a 500: nothing is marked sent",
       "ial\nthree\n",
       ScriptedReply::json(500, "{}"),
       true,
       {"partial", "three"},
       8,
       0},
      {"a closed connection: the same lines again", "", dropped(), true, {"partial", "three"}, 8, 0},
      {"a 401 signs nobody out", "", ScriptedReply::json(401, "{}"), true, {"partial", "three"}, 8, 0},
      {"accepted, with what came meanwhile", "four\n", ok, true, {"partial", "three", "four"}, 27, 0},
      {"nothing new: silent", "", ok, false, {}, 27, 1},
      {"a line without its line feed is not new", "fi", ok, false, {}, 27, 2},
      {"its line feed makes it new", "ve\n", ok, true, {"five"}, 32, 0},
      {"a 204 counts as accepted", "six\n", ScriptedReply::json(204, ""), true, {"six"}, 36, 0},
  };
  auto report = started();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service->on("POST", kReportPath, row.reply);
    service->clear_requests();
    append(row.appended);
    run_to_end(report->round());
    // (curl sends a request once more by itself when a kept connection
    // turns out closed; the report adds no attempt of its own.)
    ASSERT_EQ(!reports().empty(), row.sent);
    if (row.sent) {
      EXPECT_EQ(last_lines(), row.lines);
    }
    EXPECT_EQ(report->log_offset(), row.offset);
    EXPECT_EQ(report->silent_rounds(), row.silent);
    EXPECT_EQ(offset_on_disk(), row.offset ? std::optional(std::to_string(row.offset)) : std::nullopt);
  }
  EXPECT_TRUE(state->session_token());
}

TEST_F(UsageReportTest, TheRequest) {
  state->ui_lang.set("fa");
  append("[2026-01-01][10:00:00][INFO][desktop_lib] hello\n");
  auto report = started();
  run_to_end(report->round());
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);
  // Keys in alphabetical order at every level.
  EXPECT_EQ(
      sent[0].body,
      R"({"device":{"app_version":"0.1.27","arch":"x86_64","build":"release","locale":"en_US.UTF-8",)"
      R"x("model":"Test Box","os":"linux","os_version":"Debian GNU/Linux 12 (bookworm)"},"install_id":"",)x"
      R"("logs":["[2026-01-01][10:00:00][INFO][desktop_lib] hello"],"state":{"auto_replace_ip":false,)"
      R"("connected":false,"current_dns":[],"disconnect_mode":"previous","exit_hub":"ovh","interface":"network",)"
      R"("ip_synced":false,"launch_at_login":false,"logged_in":true,"ping_ms":0,"window_mode":"default"}})");

  // Signed out: the report still goes, without the header.
  state->sign_out();
  append("bye\n");
  run_to_end(report->round());
  sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].header("authorization"));
  EXPECT_EQ(json::parse(sent[1].body)["state"]["logged_in"], false);

  // Without a snapshot the state is null.
  services->snapshot_works = false;
  append("more\n");
  run_to_end(report->round());
  EXPECT_TRUE(json::parse(reports().back().body)["state"].is_null());
}

TEST_F(UsageReportTest, TheOffsetFile) {
  append("a\nbb\n");
  ASSERT_TRUE(write_file_atomically(offset_file, " +2\n"));
  auto report = started();
  EXPECT_EQ(report->log_offset(), 2u);
  run_to_end(report->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"bb"});
  EXPECT_EQ(offset_on_disk(), "5") << "only the digits";
  struct stat info {};
  ASSERT_EQ(::stat(offset_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A restart goes on where the last accepted report ended.
  append("ccc\n");
  auto again = started();
  EXPECT_EQ(again->log_offset(), 5u);
  run_to_end(again->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"ccc"});

  // An unusable file starts from the beginning.
  ASSERT_TRUE(write_file_atomically(offset_file, "-3"));
  EXPECT_EQ(started()->log_offset(), 0u);
}

// With nothing new in the log, reports go in rounds 1, 6, 11 (15 s after
// start, then every 60 s); while the service fails, every round sends.
TEST_F(UsageReportTest, IdleReportsInVirtualTime) {
  struct Round {
    double at;
    int reports;
  };
  std::vector<Round> rounds;
  // Each wait ends one round later; the report count is read at the next.
  clock->on_sleep = [&](auto) {
    rounds.push_back({clock->elapsed(), static_cast<int>(reports().size())});
    if (rounds.size() > 11) run_number = 2;
  };
  UsageReportConfig config;
  config.device_info = fixed_device;
  run_to_end(telemetry_task(context(), new_position(), config));
  ASSERT_EQ(rounds.size(), 12u);
  std::vector<int> sent_in;
  for (std::size_t r = 1; r < rounds.size(); ++r) {
    EXPECT_EQ(rounds[r - 1].at, 15.0 + 60.0 * static_cast<double>(r - 1)) << "round " << r;
    if (rounds[r].reports > rounds[r - 1].reports) sent_in.push_back(static_cast<int>(r));
  }
  EXPECT_EQ(sent_in, (std::vector<int>{1, 6, 11}));
  for (const auto& r : reports()) EXPECT_TRUE(json::parse(r.body)["logs"].empty());

  service->on("POST", kReportPath, ScriptedReply::json(503, "{}"));
  service->clear_requests();
  auto report = started();
  for (int i = 0; i < 3; ++i) run_to_end(report->round());
  EXPECT_EQ(reports().size(), 3u) << "nothing was accepted, so nothing stays silent";
}

// Lines logged while the report is off are never sent: not in the next
// round on, not after a restart.
TEST_F(UsageReportTest, LinesLoggedWhileOffAreNeverSent) {
  auto report = started();
  append("before\n");
  run_to_end(report->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"before"});

  state->telemetry.set(false);
  append("while off 1\n");
  service->clear_requests();
  run_to_end(report->round());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(report->silent_rounds(), 4u);
  EXPECT_EQ(offset_on_disk(), "19") << "kept on disk as well";

  state->telemetry.set(true);
  append("on again\n");
  run_to_end(report->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"on again"}) << "sent at once";

  // Off across a restart: the next run, started with the report on, sends
  // only what came after.
  state->telemetry.set(false);
  append("while off 2\n");
  run_to_end(report->round());
  append("while off 3\n");
  // A new start while it is off moves past everything logged so far, even
  // when the user switches it on before the first round.
  state->telemetry.set(false);
  auto restarted = started();
  state->telemetry.set(true);
  append("after the restart\n");
  run_to_end(restarted->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"after the restart"});

  auto third = started();
  append("third run\n");
  run_to_end(third->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"third run"});
}

// Switched on between two rounds: what was logged since the last round
// while it was off is not sent either, in this run or after a restart.
TEST_F(UsageReportTest, SwitchingOnSkipsWhatWasLoggedSinceTheLastRoundOff) {
  auto position = new_position();
  auto report = started(position);
  append("sent\n");
  run_to_end(report->round());
  state->telemetry.set(false);
  append("before the round off\n");
  run_to_end(report->round());
  append("after the round off\n");
  switch_on(*position);
  const auto at_switch = std::filesystem::file_size(log_file);
  EXPECT_EQ(offset_on_disk(), std::to_string(at_switch)) << "on disk before the next round";
  append("on\n");

  service->clear_requests();
  run_to_end(started()->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"on"}) << "a restart before the next round";
  service->clear_requests();
  run_to_end(report->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"on"});

  // Switched off and on again while a report is on its way: its answer does
  // not take the reading back behind the switch.
  service->on("POST", kReportPath, [] {
    auto held = ScriptedReply::json(200, "{}");
    held.hold = true;
    return held;
  }());
  append("in flight\n");
  service->clear_requests();
  std::thread in_flight([&] { run_to_end(report->round()); });
  EXPECT_TRUE(wait_until([&] { return !reports().empty(); }, 120s)) << "the report never went out";
  state->telemetry.set(false);
  append("off while it was on its way\n");
  switch_on(*position);
  service->release_held();
  in_flight.join();
  EXPECT_EQ(last_lines(), std::vector<std::string>{"in flight"});
  service->on("POST", kReportPath, ScriptedReply::json(200, "{}"));
  append("after\n");
  run_to_end(report->round());
  EXPECT_EQ(last_lines(), std::vector<std::string>{"after"});
}

// The logger starts the file afresh: the next round reads the new file from
// its start, even once it has grown past the old position.
TEST_F(UsageReportTest, TheLoggersNewFileIsReadFromItsStart) {
  std::filesystem::remove(log_file);
  log::Config config;
  config.to_stdout = false;
  config.file = log_file;
  config.size_limit = 4000;
  ASSERT_TRUE(log::init_logging(config));
  for (int i = 0; i < 40; ++i) log::info("desktop_lib", "old file line {:02}", i);  // about 2,600 bytes
  auto report = started();
  run_to_end(report->round());
  EXPECT_EQ(last_lines().size(), 40u);
  const auto position = report->log_offset();

  // Past 4000 bytes the logger deletes the file and begins a new one.
  for (int i = 0; i < 80; ++i) log::info("desktop_lib", "new file line {:02}", i);
  log::shutdown_logging();
  ASSERT_GT(std::filesystem::file_size(log_file), position);
  run_to_end(report->round());
  const auto lines = last_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("] new file line"), std::string::npos) << lines.front();
  auto new_file = read_whole_file(log_file);
  ASSERT_TRUE(new_file);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count(new_file->begin(), new_file->end(), '\n')))
      << "every line of the new file";
  EXPECT_EQ(report->log_offset(), std::filesystem::file_size(log_file));
}

// End to end with the program's own logger: a sign-in, the requests that
// follow and lines from a page, then the report as the service receives it.
TEST_F(UsageReportTest, TheUploadHoldsNoSecretAndNothingFromWhileOff) {
  const std::string password = "Hunter2-Secret!";
  const std::string token = "tok-e2e-5f1c9a";
  std::filesystem::remove(log_file);
  log::Config config;
  config.to_stdout = false;
  config.file = log_file;
  config.max_level = log::Level::Debug;
  ASSERT_TRUE(log::init_logging(config));
  state->sign_out();
  auto report = started();

  service->on("POST", "/api/auth/login", ScriptedReply::json(200, R"({"token":")" + token + R"("})"));
  service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Session expired"})"));
  auto client = state->service_client;
  const std::string body = json{{"email", "user@example.com"}, {"password", password}}.dump();
  auto signed_in = run(send_api_request(client, api_request(*client, "POST", "/api/auth/login", body),
                                        "POST /api/auth/login", std::nullopt));
  ASSERT_TRUE(signed_in);
  ASSERT_TRUE(state->store_session(token, "user@example.com"));
  (void)run(services->refresh_account());
  log::warn("desktop_lib", "ui[main] {}", json{{"email", "user@example.com"}, {"password", password}}.dump());
  log::info("desktop_lib", "ui[main] request headers: Authorization: Bearer {}", token);
  log::info("desktop_lib", "ui[main] retry with {}", token);
  run_to_end(report->round());

  state->telemetry.set(false);
  log::info("desktop_lib", "logged while the report is off");
  run_to_end(report->round());
  state->telemetry.set(true);
  log::info("desktop_lib", "logged after it is on again");
  run_to_end(report->round());
  log::shutdown_logging();

  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& upload : sent) {
    EXPECT_EQ(upload.body.find(password), std::string::npos) << upload.body;
    EXPECT_EQ(upload.body.find(token), std::string::npos) << upload.body;
    EXPECT_EQ(upload.body.find("while the report is off"), std::string::npos) << upload.body;
    EXPECT_EQ(upload.header("authorization"), "Bearer " + token) << "the header carries it, the lines do not";
  }
  const std::string& first = sent[0].body;
  EXPECT_NE(first.find("api POST /api/auth/login -> 200"), std::string::npos) << first;
  EXPECT_NE(first.find(R"(\"password\":\"[hidden]\")"), std::string::npos) << first;
  EXPECT_NE(first.find("Authorization: Bearer [token]"), std::string::npos) << first;
  EXPECT_NE(first.find("retry with [token]"), std::string::npos) << first;
  EXPECT_NE(sent[1].body.find("logged after it is on again"), std::string::npos) << sent[1].body;
  // The log itself is the program's own: the lines did hold the secrets.
  auto logged = read_whole_file(log_file);
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find(password), std::string::npos);
}

}  // namespace
}  // namespace kavro::testing
