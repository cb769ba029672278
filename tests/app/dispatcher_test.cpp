// Routing by name and the argument errors of every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/commands/command_table.h"
#include "helpers/fake_service/fake_service.h"
#include "helpers/fake_service/test_pki.h"
#include "helpers/log_capture.h"
#include "support.h"

namespace kavro {
namespace {

using testing::call;
using testing::make_call;
using testing::StateBed;

// Commands that run as tasks: their table entries have task set and main null.
const std::set<std::string_view> kTaskCommands = {
    "get_app_state",    "refresh_state",      "toggle_connection",   "flush_dns",          "login_user",
    "phone_login_send", "phone_login_verify", "browser_login_start", "browser_login_poll", "logout_user",
    "remove_ip",        "replace_quota_ip",   "switch_exit_hub"};

// Commands that run on the main thread; 23 names here and 13 tasks, 36 in all.
const std::set<std::string_view> kMainCommands = {"browser_login_cancel",
                                                  "set_auto_replace",
                                                  "set_window_mode",
                                                  "set_disconnect_mode",
                                                  "set_telemetry",
                                                  "set_notifications",
                                                  "test_notification",
                                                  "set_ui_language",
                                                  "get_launch_at_login",
                                                  "set_launch_at_login",
                                                  "client_log",
                                                  "open_log_dir",
                                                  "set_tray_height",
                                                  "get_path_monitor",
                                                  "get_platform",
                                                  "show_main_window",
                                                  "pet_windows",
                                                  "pet_ready",
                                                  "pet_set_interactive",
                                                  "pet_cursor",
                                                  "pet_view",
                                                  "pet_hide",
                                                  "set_desktop_pet"};

// Every entry is sorted into one set by its runs field, and find_command must return that exact
// entry, so no name appears twice in the table.
TEST(CommandTable, EveryNameRoutedWhereItRuns) {
  std::set<std::string_view> tasks, mains;
  for (const auto& entry : command_table()) {
    (entry.runs == Runs::Task ? tasks : mains).insert(entry.name);
    EXPECT_EQ(find_command(entry.name), &entry);
    // A Task entry must have task set and main null; for any other entry the check fails if task
    // is set while main is null.
    EXPECT_EQ(entry.runs == Runs::Task, entry.task != nullptr && entry.main == nullptr) << entry.name;
  }
  EXPECT_EQ(tasks, kTaskCommands);
  EXPECT_EQ(mains, kMainCommands);
  // Comparing sets would hide a duplicate name, and the size of 36, which is 13 tasks plus 23 main
  // commands, catches it.
  EXPECT_EQ(command_table().size(), 36u);
}

TEST(CommandTable, NamesMatchExactly) {
  // Lookup is exact: a different case, a space or newline on either side, a shorter name, the
  // empty name and a bare prefix all find nothing.
  for (const char* name : {"Get_App_State", "get_app_state ", " get_app_state", "get_app_stat", "get_app_state\n",
                           "GET_PLATFORM", "", "pet"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  auto pending = make_call("Get_App_State", nullptr);
  // dispatch returns false for a name it cannot find.
  EXPECT_FALSE(dispatcher->dispatch(nullptr, pending.call));
}

// Every command that reads arguments, each key missing and mistyped.
TEST(CommandArguments, MissingAndMistypedKeys) {
  struct Case {
    const char* command;
    nlohmann::json args;  // valid arguments
    const char* key;
    nlohmann::json wrong;  // a value of another type
    const char* expected;  // as the error names it
    // Only pet_set_interactive overrides this, because pet commands answer only to the "pet"
    // window.
    const char* window = "main";
  };
  const std::vector<Case> cases = {
      {"toggle_connection", {{"enable", true}}, "enable", "true", "a boolean"},
      {"login_user", {{"email", "a@b.c"}, {"password", "pw"}}, "email", 5, "a string"},
      {"login_user", {{"email", "a@b.c"}, {"password", "pw"}}, "password", nullptr, "a string"},
      {"phone_login_send", {{"phone", "0912"}}, "phone", 912, "a string"},
      {"phone_login_verify", {{"phone", "0912"}, {"code", "1234"}}, "phone", false, "a string"},
      {"phone_login_verify", {{"phone", "0912"}, {"code", "1234"}}, "code", 1234, "a string"},
      {"remove_ip", {{"ip", "1.2.3.4"}}, "ip", nlohmann::json::array(), "a string"},
      {"replace_quota_ip", {{"replaceIp", "1.2.3.4"}}, "replaceIp", nlohmann::json::object(), "a string"},
      {"switch_exit_hub", {{"hub", "ovh"}}, "hub", 1, "a string"},
      {"set_auto_replace", {{"enabled", true}}, "enabled", 1, "a boolean"},
      {"set_window_mode", {{"mode", "advanced"}}, "mode", true, "a string"},
      {"set_disconnect_mode", {{"mode", "public"}}, "mode", 0, "a string"},
      {"set_telemetry", {{"enabled", false}}, "enabled", "true", "a boolean"},
      {"set_notifications", {{"enabled", false}}, "enabled", nullptr, "a boolean"},
      {"set_ui_language", {{"lang", "fa"}}, "lang", nullptr, "a string"},
      {"set_launch_at_login", {{"enabled", true}}, "enabled", "yes", "a boolean"},
      {"client_log", {{"level", "info"}, {"message", "m"}}, "level", 3, "a string"},
      {"client_log", {{"level", "info"}, {"message", "m"}}, "message", nlohmann::json::array(), "a string"},
      {"set_tray_height", {{"height", 300}}, "height", "300", "a number"},
      {"set_desktop_pet", {{"enabled", true}}, "enabled", 1, "a boolean"},
      {"pet_set_interactive", {{"on", true}}, "on", "on", "a boolean", "pet"},
  };
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  testing::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    // Both errors begin with this prefix naming the key and the command.
    const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);

    auto without = c.args;
    without.erase(c.key);
    auto missing = call(*dispatcher, c.command, without, c.window);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, prefix + fmt::format("command {} missing required key {}", c.command, c.key));

    auto mistyped = c.args;
    mistyped[c.key] = c.wrong;
    auto wrong = call(*dispatcher, c.command, mistyped, c.window);
    EXPECT_FALSE(wrong.ok);
    // type_name gives the JSON type of the wrong value, for example "string" for "true", "null"
    // for nullptr, "number" for 5.
    EXPECT_EQ(wrong.error, prefix + fmt::format("invalid type: {}, expected {}", c.wrong.type_name(), c.expected));
  }
  // Arguments that are no object at all hold no keys.
  for (const nlohmann::json& args : {nlohmann::json(), nlohmann::json::array({true}), nlohmann::json("x")}) {
    EXPECT_EQ(
        call(*dispatcher, "set_telemetry", args).error,
        "invalid args `enabled` for command `set_telemetry`: command set_telemetry missing required key enabled");
  }
  // A refused call did nothing: no start line, no change.
  EXPECT_TRUE(log.matching("command ").empty()) << log.text();
  EXPECT_TRUE(bed.state->telemetry.get());
  EXPECT_TRUE(bed.state->notifications.get());
  EXPECT_FALSE(std::filesystem::exists(bed.dir / "settings.json"));
}

constexpr const char* kNoPetWindow = "The mascot's window is not available here.";

TEST(CommandArguments, Rect) {
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  const std::string prefix = "invalid args `rect` for command `pet_set_interactive`: ";
  struct Case {
    nlohmann::json rect;
    std::string error;  // empty: the arguments pass
  };
  // null and four numbers pass, integers and fractions mixed; a wrong length, a string element or
  // an object is refused, and the length is reported before the type.
  const std::vector<Case> cases = {
      {nullptr, ""},
      {nlohmann::json::array({1, 2.5, 3, 4}), ""},
      {nlohmann::json::array({1, 2, 3}), prefix + "invalid length 3, expected an array of four numbers"},
      {nlohmann::json::array({1, 2, 3, 4, 5}), prefix + "invalid length 5, expected an array of four numbers"},
      {nlohmann::json::array({1, "2", 3, 4}), prefix + "invalid type: string, expected a number"},
      {nlohmann::json::object({{"x", 1}}), prefix + "invalid type: object, expected an array of four numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.dump());
    auto answer = call(*dispatcher, "pet_set_interactive", {{"on", true}, {"rect", c.rect}}, "pet");
    EXPECT_FALSE(answer.ok);
    // Arguments that pass reach the mascot, whose window a table without
    // windows does not have.
    if (c.error.empty()) EXPECT_EQ(answer.error, kNoPetWindow);
    else EXPECT_EQ(answer.error, c.error);
  }
  // Absent is the same as null.
  EXPECT_EQ(call(*dispatcher, "pet_set_interactive", {{"on", false}}, "pet").error, kNoPetWindow);
}

// The view's place moves the page's content by whole pixels; anything
// else would blur it or put the view nowhere.
TEST(CommandArguments, ViewPlace) {
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  const std::string refused = "The view's place must be whole pixels with a size.";
  struct Case {
    nlohmann::json rect;
    std::string error;  // empty: the arguments pass
  };
  // A negative origin passes with a 1 by 1 size; a fractional coordinate, a zero height, a
  // negative width and a width of 1e12 are refused, while three numbers fail the general shape
  // check first.
  const std::vector<Case> cases = {
      {nullptr, ""},
      {nlohmann::json::array({0, 700, 420, 300}), ""},
      {nlohmann::json::array({-20, -5, 1, 1}), ""},
      {nlohmann::json::array({10.5, 700, 420, 300}), refused},
      {nlohmann::json::array({10, 700, 420, 0}), refused},
      {nlohmann::json::array({10, 700, -420, 300}), refused},
      {nlohmann::json::array({10, 700, 1e12, 300}), refused},
      {nlohmann::json::array({1, 2, 3}),
       "invalid args `rect` for command `pet_view`: invalid length 3, expected an array of four numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.dump());
    auto answer = call(*dispatcher, "pet_view", {{"rect", c.rect}}, "pet");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error.empty() ? kNoPetWindow : c.error);
  }
}

TEST(PetCommands, OnlyTheMascotWindowMayCallThem) {
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  // Any window name other than "pet", the empty name included, is refused for each pet command,
  // whatever the arguments.
  for (const char* window : {"main", "tray", "pet2", ""}) {
    for (const char* command : {"pet_windows", "pet_ready", "pet_cursor", "pet_set_interactive", "pet_view"}) {
      auto answer = call(*dispatcher, command, {{"on", true}}, window);
      EXPECT_FALSE(answer.ok) << command << " from " << window;
      EXPECT_EQ(answer.error, fmt::format("The command {} is only for the mascot window.", command));
    }
  }
  auto windows = call(*dispatcher, "pet_windows", nullptr, "pet");
  EXPECT_TRUE(windows.ok);
  // From the pet window, pet_windows answers with an empty array in a bed that has no windows.
  EXPECT_EQ(windows.value, nlohmann::json::array());
}

TEST(ServiceCommands, RoutedWithTheirStartLine) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* line;  // the start line, or null
  };
  // A null line means the command logs no start line, which is the case for browser_login_poll;
  // the login lines name no email, password, phone or code.
  const std::vector<Case> cases = {
      {"toggle_connection", {{"enable", false}}, "command toggle_connection enable=false"},
      {"flush_dns", nullptr, "command flush_dns"},
      {"login_user", {{"email", "sara@example.com"}, {"password", "secret"}}, "command login_user"},
      {"phone_login_send", {{"phone", "09121234567"}}, "command phone_login_send"},
      {"phone_login_verify", {{"phone", "09121234567"}, {"code", "4321"}}, "command phone_login_verify"},
      {"browser_login_start", nullptr, "command browser_login_start"},
      {"browser_login_poll", nullptr, nullptr},
      {"logout_user", nullptr, "command logout_user"},
      {"remove_ip", {{"ip", "198.51.100.24"}}, "command remove_ip 198.51.100.24"},
      {"replace_quota_ip",
       {{"replaceIp", "198.51.100.24"}},
       "command replace_quota_ip: 203.0.113.7 replaces 198.51.100.24"},
      {"switch_exit_hub", {{"hub", "hetzner"}}, "command switch_exit_hub hub=hetzner"},
  };
  // A service that knows no path: each command answers after its start.
  const auto& pki = testing::TestPki::shared();
  testing::FakeService service({pki.cert_file.string(), pki.key_file.string()});
  // The bed's client talks to a fake service, with certificates made for the tests, that knows no
  // path, so every command gets past its start line and then fails.
  StateBed bed({}, testing::fake_service_client(service));
  // replace_quota_ip's start line reads this address as the one doing the replacing.
  bed.state->public_ip.set("203.0.113.7");
  auto dispatcher = testing::make_dispatcher(bed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::LogCapture log;
    (void)call(*dispatcher, c.command, c.args);
    auto lines = log.matching("command ");
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u) << log.text();
      EXPECT_NE(lines[0].find(std::string("[INFO][desktop_lib] ") + c.line), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << log.text();
    }
    // Secrets never reach the log.
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
    EXPECT_EQ(log.text().find("4321"), std::string::npos);
  }
  // After the failed commands, cancel still succeeds with nothing pending.
  EXPECT_TRUE(call(*dispatcher, "browser_login_cancel").ok);
}

// Page text in a start line stays one record of bounded length: escaped,
// and cut after 64 characters with a word of how much was left out.
TEST(LaterCommands, PageTextInStartLinesStaysOneShortRecord) {
  // One million characters: 64 are kept and 1,000,000 minus 64, which is 999,936, are reported as
  // left out.
  const std::string wide(1'000'000, '7');
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string line;  // what the start line holds
  };
  const std::vector<Case> cases = {
      {"switch_exit_hub",
       {{"hub", "ovh\n2024-01-01T00:00:00Z [INFO][desktop_lib] forged"}},
       "hub=ovh\\n2024-01-01T00:00:00Z [INFO][desktop_lib] forged"},
      {"remove_ip", {{"ip", "1.2.3.4\r\u2028x"}}, "command remove_ip 1.2.3.4\\r\\u{2028}x"},
      {"remove_ip", {{"ip", wide}}, "command remove_ip " + wide.substr(0, 64) + "\u2026 (999936 more bytes)"},
      {"replace_quota_ip",
       {{"replaceIp", wide}},
       "command replace_quota_ip:  replaces " + wide.substr(0, 64) + "\u2026 (999936 more bytes)"},
  };
  StateBed bed;
  auto dispatcher = testing::make_dispatcher(bed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::LogCapture log;
    (void)call(*dispatcher, c.command, c.args);
    auto lines = log.lines();
    // Exactly one line was logged, so none of the escaped text started a second record.
    ASSERT_EQ(lines.size(), 1u) << log.text().substr(0, 2000);
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0].substr(0, 2000);
    // Even the million-character argument leaves a line shorter than 300 characters.
    EXPECT_LT(lines[0].size(), 300u);
  }
}

TEST(Dispatcher, TasksAnswerWhenTheyEndAndDoNotHoldTheCaller) {
  // A task command returns from the dispatcher at once; its answer follows.
  StateBed bed(testing::RecordingBackend::Answers{});
  auto dispatcher = testing::make_dispatcher(bed);
  auto first = make_call("get_app_state", nullptr);
  auto second = make_call("get_app_state", nullptr);
  // Both dispatch calls return before either answer is read, so the second starts without waiting
  // for the first.
  ASSERT_TRUE(dispatcher->dispatch(nullptr, first.call));
  ASSERT_TRUE(dispatcher->dispatch(nullptr, second.call));
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
}

}  // namespace
}  // namespace kavro
