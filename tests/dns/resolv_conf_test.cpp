#include "dns/resolv_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "helpers/scratch_dir.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const std::string kMark = std::string(RESOLV_CONF_MARK) + "\n";

// The rewrite against a scratch folder.  `id` decides root (prints 0) or
// not; the stand-in pkexec behaves as the test says.
class ResolvConfRewrite : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  ResolvConfSetup setup;
  fs::path f = dir / "resolv.conf";
  fs::path b = dir / "resolv.conf.kavro";

  void SetUp() override {
    setup.file = f;
    setup.backup = b;
    setup.id = dir.program("id-root", "echo 0").string();
    setup.pkexec = (dir / "no-pkexec").string();
  }

  // Not root; pkexec runs the command with an emptied environment, as the
  // real one does, or ends with the given status.
  void as_user(const std::string& pkexec_body = "exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$@\"") {
    setup.id = dir.program("id-user", "echo 1000").string();
    setup.pkexec = dir.program("pkexec", pkexec_body).string();
  }

  Result<bool> run(const std::vector<std::string>& servers, bool keep) {
    return rewrite_resolv_conf(servers, keep, setup);
  }

  std::string mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
    return buf;
  }

  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with(".resolv.conf.")) out.push_back(e.path());
    }
    return out;
  }
};

const std::string kOriginal =
    "# from DHCP\n"
    "nameserver 192.168.1.1\n"
    "search a\\cb example.com\n"
    "domain home.arpa\n"
    "options edns0 trust-ad\n"
    "searchx not-kept\n"
    "options\tndots:2\n"
    "nameserver 2001:db8::1\n";
const std::string kKept = "search a\\cb example.com\ndomain home.arpa\noptions edns0 trust-ad\noptions\tndots:2\n";

TEST_F(ResolvConfRewrite, MarkerLineIsEightyCharacters) {
  EXPECT_EQ(RESOLV_CONF_MARK.size(), 80u);
  EXPECT_TRUE(RESOLV_CONF_MARK.starts_with("# Written by KAVRO"));
}

TEST_F(ResolvConfRewrite, SwitchSecondSwitchAndRestore) {
  dir.write("resolv.conf", kOriginal);
  ::chmod(f.c_str(), 0600);

  ASSERT_EQ(run({"192.0.2.53", "198.51.100.53"}, true), true);
  // Kept lines go out as they were: a backslash sequence is not an escape.
  EXPECT_EQ(read_text(f), kMark + kKept + "nameserver 192.0.2.53\nnameserver 198.51.100.53\n");
  EXPECT_EQ(mode_of(f), "644");
  EXPECT_EQ(read_text(b), kOriginal);

  ASSERT_EQ(run({"203.0.113.53", "2001:db8::53"}, true), true);
  EXPECT_EQ(read_text(f), kMark + kKept + "nameserver 203.0.113.53\nnameserver 2001:db8::53\n");
  EXPECT_EQ(read_text(b), kOriginal);

  ASSERT_EQ(run({}, false), true);
  EXPECT_EQ(read_text(f), kOriginal);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(leftovers().empty());

  // Nothing left to move back.
  EXPECT_EQ(run({}, false), false);
  EXPECT_EQ(read_text(f), kOriginal);
}

// The caller's umask reaches the script (pkexec passes it on): whatever it
// is, the switch's file is 0644 and the restore gives the file back with
// the mode, and as root the owner, it had.  A file left 0600 by a strict
// umask is unreadable to every program that resolves a name.
TEST_F(ResolvConfRewrite, RestoreKeepsModeAndOwnerUnderAnyUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
    bool through_pkexec;
  };
  const Case cases[] = {
      {077, 0644, false}, {077, 0644, true}, {022, 0644, false}, {077, 0640, false}, {022, 0604, true},
  };
  // A foreign owner shows whether the copy keeps it; only root can give one.
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << std::showbase << "umask " << c.umask << ", mode " << c.mode
                                      << (c.through_pkexec ? ", through pkexec" : ", as root"));
    SetUp();
    if (c.through_pkexec) as_user();
    dir.write("resolv.conf", kOriginal);
    ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(::chown(f.c_str(), 1234, 5678), 0);
    }
    struct stat before {};
    ::lstat(f.c_str(), &before);
    const std::string mode_before = mode_of(f);

    const mode_t caller = ::umask(c.umask);
    auto switched = run({"192.0.2.53"}, true);
    const std::string switched_mode = mode_of(f);
    auto restored = run({}, false);
    ::umask(caller);

    ASSERT_EQ(switched, true);
    EXPECT_EQ(switched_mode, "644");
    ASSERT_EQ(restored, true);
    struct stat after {};
    ::lstat(f.c_str(), &after);
    EXPECT_EQ(mode_of(f), mode_before);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(read_text(f), kOriginal);
  }
}

TEST_F(ResolvConfRewrite, PublicHandBackDropsTheBackup) {
  dir.write("resolv.conf", kOriginal);
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  ASSERT_EQ(run({"8.8.8.8", "1.1.1.1"}, false), true);
  EXPECT_EQ(read_text(f), kMark + kKept + "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
  EXPECT_FALSE(fs::exists(b));
  // The next switch finds its own file and makes no backup; a restore then
  // has nothing to move back.
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(run({}, false), false);
  EXPECT_EQ(read_text(f), kMark + kKept + "nameserver 192.0.2.53\n");
}

TEST_F(ResolvConfRewrite, MarkerAnywhereInTheFileMeansNoBackup) {
  dir.write("resolv.conf", "nameserver 10.0.0.1\n# Written by KAVRO earlier\n");
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(ResolvConfRewrite, SymbolicLinkIsKeptAsALink) {
  auto target = dir.write("stub-resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
  fs::create_symlink(target, f);
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_TRUE(fs::is_symlink(b));
  EXPECT_EQ(fs::read_symlink(b), target);
  EXPECT_FALSE(fs::is_symlink(f));
  EXPECT_EQ(read_text(f), kMark + "options edns0\nnameserver 192.0.2.53\n");
  EXPECT_EQ(read_text(target), "nameserver 127.0.0.53\noptions edns0\n");

  ASSERT_EQ(run({}, false), true);
  EXPECT_TRUE(fs::is_symlink(f));
  EXPECT_EQ(fs::read_symlink(f), target);
  EXPECT_FALSE(fs::exists(b) || fs::is_symlink(b));
}

TEST_F(ResolvConfRewrite, DanglingLinkIsBackedUpAndRestored) {
  fs::create_symlink(dir / "gone" / "stub-resolv.conf", f);
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_EQ(read_text(f), kMark + "nameserver 192.0.2.53\n");
  ASSERT_EQ(run({}, false), true);
  EXPECT_TRUE(fs::is_symlink(f));
  EXPECT_EQ(fs::read_symlink(f), dir / "gone" / "stub-resolv.conf");
}

TEST_F(ResolvConfRewrite, MissingFileIsMissingAgainAfterRestore) {
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_EQ(read_text(f), kMark + "nameserver 192.0.2.53\n");
  ASSERT_TRUE(fs::exists(b));
  ASSERT_EQ(run({"198.51.100.53"}, true), true);  // the second switch keeps that knowledge
  ASSERT_EQ(run({}, false), true);
  EXPECT_FALSE(fs::exists(f) || fs::is_symlink(f));
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(ResolvConfRewrite, EmptyFileIsRestoredEmpty) {
  dir.write("resolv.conf", "");
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  ASSERT_EQ(run({}, false), true);
  ASSERT_TRUE(fs::exists(f));
  EXPECT_EQ(read_text(f), "");
}

TEST_F(ResolvConfRewrite, FailedBackupChangesNothing) {
  // A folder where the file should be: the copy fails, so the switch must
  // stop before it replaces anything and leave no empty backup behind.
  fs::create_directory(f);
  auto r = run({"192.0.2.53"}, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("/etc/resolv.conf could not be changed (exit Some(1)): cp: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(f));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ResolvConfRewrite, InvalidServersRunNothing) {
  dir.write("resolv.conf", kOriginal);
  const char* bad[] = {"1.1.1.1:53",
                       "[2001:db8::1]",
                       "fe80::1%eth0",
                       "1.1.1",
                       "",
                       "-x",
                       "1.1.1.1 ",
                       "example.com",
                       "1.1.1.1\nnameserver 6.6.6.6"};
  for (const char* server : bad) {
    EXPECT_EQ(run({"192.0.2.53", server}, true), fail(std::string(server) + " is not a DNS server address"));
  }
  EXPECT_EQ(read_text(f), kOriginal);
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(ResolvConfRewrite, ThroughPkexecWithTheVariablesPassedByEnv) {
  dir.write("resolv.conf", kOriginal);
  as_user();
  ASSERT_EQ(run({"192.0.2.53"}, true), true);
  EXPECT_EQ(read_text(f), kMark + kKept + "nameserver 192.0.2.53\n");
  EXPECT_EQ(read_text(b), kOriginal);
  ASSERT_EQ(run({}, false), true);
  EXPECT_EQ(read_text(f), kOriginal);
  EXPECT_EQ(run({}, false), false);
}

TEST_F(ResolvConfRewrite, FailureTexts) {
  dir.write("resolv.conf", kOriginal);
  const std::string permission = "Administrator permission is needed to change /etc/resolv.conf.";
  struct Case {
    const char* name;
    bool root;
    std::string program;  // pkexec stand-in (user) or shell stand-in (root); empty: the real one
    Result<bool> expected;
  };
  const Case cases[] = {
      {"pkexec_dismissed", false, "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
       fail(permission)},
      {"pkexec_refused", false, "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       fail(permission)},
      // The script ran and a command inside it was missing: not a refusal.
      {"command_missing_in_script", false, "exec /usr/bin/env -i PATH=/nonexistent \"$@\"",
       fail("/etc/resolv.conf could not be changed (exit Some(127)): sh: N: mktemp: not found")},
      {"pkexec_other_status", false, "echo oops >&2; exit 1",
       fail("/etc/resolv.conf could not be changed (exit Some(1)): oops")},
      {"pkexec_killed", false, "kill -9 $$", fail("/etc/resolv.conf could not be changed (exit None): ")},
      {"root_126", true, "exit 126", fail("/etc/resolv.conf could not be changed (exit Some(126)): ")},
      {"root_127", true, "echo '  sh: 1: x: not found ' >&2; exit 127",
       fail("/etc/resolv.conf could not be changed (exit Some(127)): sh: N: x: not found")},
      {"root_killed", true, "kill -TERM $$", fail("/etc/resolv.conf could not be changed (exit None): ")},
  };
  for (const auto& c : cases) {
    if (c.root) {
      SetUp();
      setup.shell = dir.program("shell", c.program).string();
    } else {
      setup.shell = "/bin/sh";
      as_user(c.program);
    }
    auto r = run({"192.0.2.53"}, false);
    // The shell names the script line; the tests do not depend on it.
    if (!r) r = fail(std::regex_replace(r.error(), std::regex("sh: [0-9]+: "), "sh: N: "));
    EXPECT_EQ(r, c.expected) << c.name << ": " << (r ? "ok" : r.error());
    EXPECT_EQ(read_text(f), kOriginal) << c.name;
  }
}

// The password dialog gets minutes, not forever; the script as root the
// common limit.
TEST_F(ResolvConfRewrite, StuckProgramsAreStoppedAtTheirLimit) {
  using namespace std::chrono_literals;
  as_user("sleep 30");
  setup.prompt_limit = 300ms;
  EXPECT_EQ(run({"192.0.2.53"}, true),
            fail("/etc/resolv.conf could not be changed: pkexec did not finish within 300 ms"));

  setup = {};
  setup.file = f;
  setup.backup = b;
  setup.id = dir.program("id-root-again", "echo 0").string();
  setup.shell = dir.program("stuck-sh", "sleep 30").string();
  setup.script_limit = 300ms;
  EXPECT_EQ(run({"192.0.2.53"}, true),
            fail("/etc/resolv.conf could not be changed: sh did not finish within 300 ms"));
  EXPECT_EQ(ResolvConfSetup{}.prompt_limit, std::chrono::minutes(5));
}

TEST_F(ResolvConfRewrite, ProgramThatCannotStart) {
  as_user();
  setup.pkexec = (dir / "missing-pkexec").string();
  EXPECT_EQ(run({"192.0.2.53"}, true), fail("pkexec could not be run: No such file or directory (os error 2)"));
  SetUp();
  setup.shell = (dir / "missing-sh").string();
  EXPECT_EQ(run({"192.0.2.53"}, true), fail("sh could not be run: No such file or directory (os error 2)"));
  // id that cannot run counts as not root.
  setup.id = (dir / "missing-id").string();
  setup.pkexec = (dir / "missing-pkexec").string();
  EXPECT_EQ(run({"192.0.2.53"}, true), fail("pkexec could not be run: No such file or directory (os error 2)"));
}

TEST(ResolvConfScript, DefaultsAreTheSystemFilesAndPathsAreQuoted) {
  EXPECT_EQ(resolv_conf_script(ResolvConfSetup{}), std::string(RESOLV_CONF_SCRIPT));
  EXPECT_NE(RESOLV_CONF_SCRIPT.find("f=/etc/resolv.conf; b=/etc/resolv.conf.kavro\n"), std::string_view::npos);
  EXPECT_EQ(RESOLV_CONF_SCRIPT.find("echo"), std::string_view::npos);
  ResolvConfSetup odd;
  odd.file = "/tmp/it's here/resolv.conf";
  odd.backup = "/tmp/$(x)/b";
  auto script = resolv_conf_script(odd);
  EXPECT_NE(script.find("f='/tmp/it'\\''s here/resolv.conf'; b='/tmp/$(x)/b'\n"), std::string::npos);
}

}  // namespace
}  // namespace kavro
