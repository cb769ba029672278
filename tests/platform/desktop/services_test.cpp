#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/notifications.h"
#include "platform/desktop/opener.h"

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
      {"a folder above open to all", 0755, 0755, 0777, kAbove, "can be written to by every account"},
      {"the file open to all", 0777, 0755, 0700, kFile, "can be written to by every account"},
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

// Runs `body` in a child with its own mount namespace, in which the
// account database holds only the given passwd and group lines and /tmp is
// a fresh folder of root's (0755).  Returns what `body` returned, or why
// the child could not run it.
std::string with_accounts(const std::string& passwd, const std::string& group,
                          const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    std::string answer;
    auto setup = [&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
      if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
      testing::write_text("/tmp/passwd", passwd);
      testing::write_text("/tmp/group", group);
      if (::mount("/tmp/passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          ::mount("/tmp/group", "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind: ") + std::strerror(errno);
      return {};
    };
    std::string failed = setup();
    answer = failed.empty() ? body() : "the accounts could not be set up: " + failed;
    const char* data = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      const ssize_t n = ::write(out[1], data, left);
      if (n <= 0) ::_exit(2);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + answer;
  return answer;
}

// Where every user has a group of their own and folders are made 0775, a
// program in such a folder can be replaced by no other account: a group
// that holds the user alone is the user's.  One that holds another account
// (listed in any entry of that gid, or as that account's primary group),
// holds no one, or cannot be read is refused.
TEST_F(AutostartAsRoot, GroupOfTheUserAloneIsTheUsers) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/sh\n"
      "ana:x:54401:54401::/nonexistent:/bin/sh\n"
      "ben:x:54402:54402::/nonexistent:/bin/sh\n"
      "cai:x:54403:54403::/nonexistent:/bin/sh\n"
      "dan:x:54404:54404::/nonexistent:/bin/sh\n"
      "eve:x:54405:54404::/nonexistent:/bin/sh\n"
      "fay:x:54406:54406::/nonexistent:/bin/sh\n";
  const std::string group =
      "root:x:0:\n"
      "ana:x:54401:\n"
      "ben:x:54402:ben\n"
      "cai:x:54403:cai,ana\n"
      "dan:x:54404:\n"
      "desk:x:54410:ana\n"
      "empty:x:54411:\n"
      "fay:x:54406:\n"
      "fay-too:x:54406:cai\n";
  struct Case {
    const char* name;
    uid_t user;
    gid_t gid;
    bool file;          // the program open to the group, else its folder
    const char* group;  // as the refusal names it; none when allowed
  };
  const Case cases[] = {
      {"the user's primary group, no member listed", 54401, 54401, false, nullptr},
      {"the user's primary group, listing the user", 54402, 54402, false, nullptr},
      {"the program itself open to the user's group", 54401, 54401, true, nullptr},
      {"a group that lists the user alone", 54401, 54410, false, nullptr},
      {"a group that also lists another account", 54403, 54403, false, "cai (gid 54403)"},
      {"the same, the program itself open to it", 54403, 54403, true, "cai (gid 54403)"},
      {"a listed member whose group also lists its owner", 54401, 54403, false, "cai (gid 54403)"},
      {"another account's primary group too", 54404, 54404, false, "dan (gid 54404)"},
      {"a second entry of its gid lists another account", 54406, 54406, false, "fay (gid 54406)"},
      {"a group of no one", 54401, 54411, false, "empty (gid 54411)"},
      {"a group that does not exist", 54401, 54412, false, "with gid 54412"},
      {"a user with no account", 54499, 54401, false, "ana (gid 54401)"},
  };
  const std::string answers = with_accounts(passwd, group, [&] {
    std::string all;
    for (const auto& c : cases) {
      const std::filesystem::path folder = "/tmp/" + std::to_string(&c - cases) + "/bin";
      const auto program = folder / "kavro";
      std::filesystem::create_directories(folder);
      testing::write_text(program, "#!/bin/sh\n");
      if (::chown(folder.c_str(), c.user, c.gid) != 0 || ::chown(program.c_str(), c.user, c.gid) != 0 ||
          ::chmod(folder.c_str(), c.file ? 0755 : 0775) != 0 || ::chmod(program.c_str(), c.file ? 0775 : 0755) != 0)
        return std::string("could not make ") + program.string();
      all += others_could_replace(program, c.user).value_or("allowed") + "\n";
    }
    return all;
  });
  std::istringstream lines(answers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    ASSERT_TRUE(std::getline(lines, answer)) << answers;
    const std::filesystem::path folder = "/tmp/" + std::to_string(&c - cases) + "/bin";
    const std::string place = c.file ? "the file " + (folder / "kavro").string() : "the folder " + folder.string();
    EXPECT_EQ(answer, c.group == nullptr ? "allowed" : place + " can be written to by the group " + c.group);
  }
}

// An access list on the folder: the mode's group bits are then the list's
// mask, not the group's own.  Who may write is what each entry allows under
// the mask: an account or group the list names that may write is refused
// even where the folder's group is the user's alone; a list that names
// nobody leaves the owning group's own entry to the group rule.
TEST_F(AutostartAsRoot, AccessListsAreReadEntryByEntry) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/sh\n"
      "ana:x:54401:54401::/nonexistent:/bin/sh\n"
      "cai:x:54403:54403::/nonexistent:/bin/sh\n";
  const std::string group =
      "root:x:0:\n"
      "ana:x:54401:\n"
      "cai:x:54403:ana\n";
  // The kernel's form of an access list, entries of tag, permission, id.
  constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, named_group = 0x08, mask = 0x10,
                          other = 0x20;
  constexpr std::uint16_t rwx = 7, rx = 5;
  constexpr std::uint32_t none = 0xffffffff;
  using Entry = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>;
  struct Case {
    const char* name;
    gid_t gid;  // the folder's group
    std::vector<Entry> list;
    const char* answer;  // after "the folder <folder> "
  };
  const Case cases[] = {
      {"u::rwx,u:cai:rwx,g::r-x,m::rwx,o::r-x: another account may write",
       54401,
       {{user_obj, rwx, none}, {user, rwx, 54403}, {group_obj, rx, none}, {mask, rwx, none}, {other, rx, none}},
       "can be written to by the accounts its access list names"},
      {"u::rwx,g::r-x,g:cai:rwx,m::rwx,o::r-x: another group may write",
       54401,
       {{user_obj, rwx, none},
        {group_obj, rx, none},
        {named_group, rwx, 54403},
        {mask, rwx, none},
        {other, rx, none}},
       "can be written to by the accounts its access list names"},
      {"u::rwx,u:cai:r-x,g::r-x,m::rwx,o::r-x: the account it names may only read",
       54401,
       {{user_obj, rwx, none}, {user, rx, 54403}, {group_obj, rx, none}, {mask, rwx, none}, {other, rx, none}},
       nullptr},
      {"u::rwx,g::rwx,m::rwx,o::r-x (setfacl -m m::rwx), the user's own group",
       54401,
       {{user_obj, rwx, none}, {group_obj, rwx, none}, {mask, rwx, none}, {other, rx, none}},
       nullptr},
      {"the same, a group shared with another account",
       54403,
       {{user_obj, rwx, none}, {group_obj, rwx, none}, {mask, rwx, none}, {other, rx, none}},
       "can be written to by the group cai (gid 54403)"},
      {"u::rwx,g::r-x,m::rwx,o::r-x: a shared group that may only read",
       54403,
       {{user_obj, rwx, none}, {group_obj, rx, none}, {mask, rwx, none}, {other, rx, none}},
       nullptr},
  };
  const std::string answers = with_accounts(passwd, group, [&] {
    std::string all;
    for (const auto& c : cases) {
      const std::filesystem::path folder = "/tmp/acl" + std::to_string(&c - cases) + "/bin";
      const auto program = folder / "kavro";
      std::filesystem::create_directories(folder);
      testing::write_text(program, "#!/bin/sh\n");
      if (::chown(folder.c_str(), 54401, c.gid) != 0 || ::chown(program.c_str(), 54401, 54401) != 0 ||
          ::chmod(program.c_str(), 0755) != 0)
        return std::string("could not make ") + program.string();
      std::vector<std::uint8_t> acl;
      auto put = [&acl](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      };
      put(2, 4);  // the format's version
      for (const auto& [tag, perm, id] : c.list) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
      }
      if (::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        return std::string("setxattr: ") + std::strerror(errno);
      struct stat info {};
      if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & 07777) != 0775)
        return std::string("the access list did not make the folder 0775");
      all += others_could_replace(program, 54401).value_or("allowed") + "\n";
    }
    return all;
  });
  std::istringstream lines(answers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    ASSERT_TRUE(std::getline(lines, answer)) << answers;
    const std::string folder = "/tmp/acl" + std::to_string(&c - cases) + "/bin";
    EXPECT_EQ(answer, c.answer == nullptr ? "allowed" : "the folder " + folder + " " + c.answer);
  }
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
