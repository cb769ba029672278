#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/app_framework.h"
#include "platform/autostart.h"
#include "platform/notifications.h"
#include "platform/opener.h"

#include "helpers/as_root.h"
#include "helpers/notification_server.h"
#include "helpers/temp_dir.h"
#include "helpers/wait_until.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::wait_until;

// A program that no other account can replace: root's, in root's folders.
const std::filesystem::path kSystemProgram = "/usr/bin/true";

TEST(Autostart, EnableDisableAndReadBack) {
  TempDir dir;
  Autostart autostart(dir.path() / "autostart", "KAVRO", kSystemProgram);
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "KAVRO.desktop");
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  const std::string text = read_text(autostart.entry_path());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + kSystemProgram.string() + "\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable()) << "a missing entry is no error";
}

// An entry for a program that another account could replace (the file, or
// a folder on the way to it) would start that account's program as the
// user at the next login, once the file is swapped or gone: it is refused,
// the answer names the nearest such place, and no entry is written.
TEST(Autostart, RefusedForAProgramAnotherAccountCouldReplace) {
  enum Place { kFile, kFolder, kAbove };
  struct Case {
    const char* name;
    mode_t file, folder, above;  // the program, its folder, the folder above
    Place named;
    const char* why;
  };
  const Case cases[] = {
      {"its folder open to all and sticky, as /tmp", 0755, 01777, 0700, kFolder,
       "can be written to by every account"},
      {"its folder open to all", 0755, 0777, 0700, kFolder, "can be written to by every account"},
      {"its folder open to a group", 0755, 0775, 0700, kFolder, "can be written to by the group "},
      {"a folder above open to all", 0755, 0755, 0777, kAbove, "can be written to by every account"},
      {"the file open to all", 0777, 0755, 0700, kFile, "can be written to by every account"},
      {"the file open to a group", 0775, 0700, 0700, kFile, "can be written to by the group "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto above = dir / "shared";
    const auto folder = above / "bin";
    const auto program = folder / "kavro";
    std::filesystem::create_directories(folder);
    testing::write_text(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(program.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    ASSERT_EQ(::chmod(above.c_str(), c.above), 0);
    const std::filesystem::path named = c.named == kFile ? program : c.named == kFolder ? folder : above;
    const std::string place = (c.named == kFile ? "the file " : "the folder ") + named.string();

    Autostart autostart(dir / "autostart", "KAVRO", program);
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().starts_with("Launch at login was not switched on: " + place + " " + c.why))
        << enabled.error();
    EXPECT_TRUE(enabled.error().ends_with(
        ". The program that starts when you log in must be one that no other account can replace: move it to a "
        "folder that only you can change, such as one in your home folder, and switch launch at login on again."))
        << enabled.error();
    EXPECT_EQ(autostart.is_enabled().value(), false);
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "KAVRO.desktop"));
  }
}

// Where a link leads is checked, and so is the way to the link itself:
// each could be replaced.  A program that is not there cannot be checked.
TEST(Autostart, LinksAreCheckedWhereTheyLeadAndWhereTheyLie) {
  TempDir dir;
  const auto open = dir / "open";
  std::filesystem::create_directories(open);
  testing::write_text(open / "kavro", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((open / "kavro").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const auto own = dir / "own";
  std::filesystem::create_directories(own);
  std::filesystem::create_symlink(open / "kavro", own / "to-open");
  std::filesystem::create_symlink(kSystemProgram, open / "to-system");
  std::filesystem::create_symlink(own / "missing", own / "to-nothing");

  EXPECT_EQ(others_could_replace(own / "to-open", ::geteuid()),
            "the folder " + open.string() + " can be written to by every account");
  EXPECT_EQ(others_could_replace(open / "to-system", ::geteuid()),
            "the folder " + open.string() + " can be written to by every account");
  EXPECT_EQ(others_could_replace(kSystemProgram, ::geteuid()), std::nullopt);
  auto missing = others_could_replace(own / "to-nothing", ::geteuid());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with((own / "to-nothing").string() + " cannot be checked (")) << *missing;
}

// A folder of another account on the way: its owner may replace what it
// holds, whatever its mode.
class AutostartAsRoot : public testing::AsRoot {};

TEST_F(AutostartAsRoot, RefusedForAProgramInAFolderOfAnotherAccount) {
  const uid_t other = testing::another_account();
  TempDir dir;
  const auto folder = dir / "theirs";
  std::filesystem::create_directories(folder);
  testing::write_text(folder / "kavro", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((folder / "kavro").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
  EXPECT_EQ(others_could_replace(folder / "kavro", ::geteuid()),
            "the folder " + folder.string() + " belongs to another account (uid " + std::to_string(other) + ")");
}

TEST(Autostart, ExecQuotesAwkwardProgramPaths) {
  struct Case {
    std::string program, exec;
  } cases[] = {
      {"/opt/my apps/kavro", "Exec=\"/opt/my apps/kavro\""},
      {"/opt/100%/kavro", "Exec=\"/opt/100%%/kavro\""},
      {"/opt/a\"b/kavro", "Exec=\"/opt/a\\\\\"b/kavro\""},
      {"/opt/x\nName=evil", "Exec=\"/opt/x Name=evil\""},
  };
  for (const auto& c : cases) {
    Autostart autostart("/nonexistent", "KAVRO", c.program);
    const std::string text = autostart.entry_text();
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nName=evil"), std::string::npos) << "a line break must not add a key";
  }
}

TEST(Notifier, EscapesMarkupAndKeepsOtherText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84 \"ok\" 'x'", "\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84 \"ok\" 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Notifier::escape_markup(c.in), c.out) << c.in;
}

// The private session bus of the process, and on it, when asked, the
// stand-in notification server answering Notify or never answering it.
class NotificationBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::private_session_bus(); }

  using Server = testing::NotificationServer;

  // Sends count notifications and waits for every answer.
  struct Outcomes {
    std::vector<Status> results;
    std::chrono::milliseconds took{};
    std::size_t most_threads = 0;
  };
  static Outcomes send_all(Notifier& notifier, int count, const std::string& body = "body") {
    std::mutex mutex;
    std::condition_variable all_done;
    Outcomes out;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      notifier.send("title " + std::to_string(i), body, [&](Status status) {
        std::lock_guard lock(mutex);
        out.results.push_back(std::move(status));
        all_done.notify_one();
      });
      out.most_threads = std::max(out.most_threads, thread_count());
    }
    std::unique_lock lock(mutex);
    all_done.wait_for(lock, std::chrono::seconds(30), [&] { return out.results.size() == std::size_t(count); });
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out.most_threads = std::max(out.most_threads, thread_count());
    return out;
  }

  static std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }
};

TEST_F(NotificationBus, ServerThatNeverAnswersHoldsNoThreadAndNoCallBeyondItsTimeOut) {
  Server silent({.stuck = true});
  Notifier notifier("KAVRO", std::chrono::milliseconds(400), 64);
  const std::size_t before = thread_count();
  auto out = send_all(notifier, 40);
  ASSERT_EQ(out.results.size(), 40u);
  for (const auto& result : out.results) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Timeout"), std::string::npos) << result.error();
  }
  // One after another they would take 40 time-outs (16 s); side by side one.
  EXPECT_LT(out.took, std::chrono::seconds(4)) << "calls waited for each other";
  // The worker (and at most a thread or two of GLib's): not one per call.
  EXPECT_LE(out.most_threads, before + 3) << "threads piled up: " << out.most_threads << " from " << before;
}

TEST_F(NotificationBus, AnsweringServerGetsTheTexts) {
  Server server({.body_markup = true});
  Notifier notifier("KAVRO", std::chrono::seconds(5));
  auto out = send_all(notifier, 3, "a < b & \xD8\xA7");
  ASSERT_EQ(out.results.size(), 3u);
  for (const auto& result : out.results) EXPECT_TRUE(result) << result.error();
  const auto shown = server.received();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].body, "a &lt; b &amp; \xD8\xA7") << "the server reads markup";
}

TEST_F(NotificationBus, Refusals) {
  struct Case {
    const char* name;
    bool silent_server;  // else none at all
    std::string title;
    std::size_t most_waiting;
    const char* last_error;  // of the last of three calls
    bool at_once;            // answered before send returned
    // The calls' own time limit: the bus refuses a call to no server at
    // once, but on a loaded machine "at once" can take longer than the
    // short limit that ends the calls to the silent server.
    std::chrono::milliseconds limit;
  } cases[] = {
      {"no server", false, "t", 8, "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown", false,
       std::chrono::seconds(60)},
      {"title not UTF-8", false, "bad \xff", 8, "notification text is not valid UTF-8", true,
       std::chrono::milliseconds(300)},
      {"too many waiting", true, "t", 2, "too many notifications are waiting for the server", true,
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Server> silent;
    if (c.silent_server) silent.emplace(Server::Options{.stuck = true});
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> errors(3);
    bool returned[3] = {false, false, false};
    bool answered_at_once = false;
    Notifier notifier("KAVRO", c.limit, c.most_waiting);
    for (int i = 0; i < 3; ++i) {
      notifier.send(c.title, "", [&, i](Status status) {
        std::lock_guard lock(mutex);
        errors[i] = status ? "ok" : status.error();
        if (i == 2) answered_at_once = !returned[i];
        answered.notify_one();
      });
      std::lock_guard lock(mutex);
      returned[i] = true;
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(120), [&] {
      return std::all_of(errors.begin(), errors.end(), [](const std::string& e) { return !e.empty(); });
    }));
    EXPECT_TRUE(errors[2].starts_with(c.last_error)) << errors[2];
    EXPECT_EQ(answered_at_once, c.at_once);
  }
}

TEST(Opener, PassesTheAddressAsOneArgumentToTheFirstLauncherFound) {
  TempDir dir;
  const auto record = dir.path() / "args";
  const auto stub = dir.path() / "launcher";
  {
    std::ofstream script(stub);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record.string() << ".tmp\nmv "
           << record.string() << ".tmp " << record.string() << "\n";
  }
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  Opener opener({{(dir.path() / "missing-launcher").string(), {}}, {stub.string(), {"open"}}});
  const std::string url = "https://example.org/?a=1&b=$(touch " + (dir.path() / "pwned").string() + ");c";
  ASSERT_TRUE(opener.open(url));
  // The launcher runs on its own; 10 s covers a busy machine.
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(read_text(record), "open\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned")) << "no shell may see the address";
}

TEST(Opener, FailsWhenNoLauncherExists) {
  Opener opener({{"/nonexistent/xdg-open", {}}, {"kavro-no-such-launcher", {}}});
  auto opened = opener.open("https://example.org");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("no program"), std::string::npos) << opened.error();
}

TEST(CommandReply, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::string> answers;
  {
    auto sink = std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(std::move(text)); });
    CommandReply reply(sink);
    sink.reset();
    reply.resolve({{"connected", true}});
    reply.reject("too late");
  }
  {
    CommandReply dropped(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
  }
  {
    CommandReply failed(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
    failed.send(fail("Please sign in with your KAVRO panel account first."));
  }
  {
    CommandReply odd(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
    odd.resolve(std::string("bad \xff byte"));  // never throws
  }
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(answers[0]), nlohmann::json({{"ok", true}, {"value", {{"connected", true}}}}));
  auto dropped = nlohmann::json::parse(answers[1]);
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_EQ(dropped["error"], "the command gave no answer");
  EXPECT_EQ(nlohmann::json::parse(answers[2]),
            nlohmann::json({{"ok", false}, {"error", "Please sign in with your KAVRO panel account first."}}));
  EXPECT_EQ(nlohmann::json::parse(answers[3])["ok"], true);
}

}  // namespace
}  // namespace kavro
