// The setup step's own work: the installation identifier, the settings,
// session and relay list of earlier runs, the old login entry.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "app/setup.h"
#include "app/setup_install_id.h"
#include "platform/desktop/autostart.h"
#include "helpers/as_root.h"
#include "helpers/log_capture.h"
#include "helpers/temp_dir.h"
#include "state/dns_control.h"
#include "state/relay_list.h"
#include "state/settings.h"
#include "state/shared_state.h"
#include "support.h"

namespace kavro {
namespace {

TEST(InstallId, SipHash13Vectors) {
  // SipHash-1-3 under the all-zero key, as Python's hash() of bytes gives
  // it with PYTHONHASHSEED=0.
  EXPECT_EQ(siphash13(0, 0, "a"), 4644417185603328019ull);
  EXPECT_EQ(siphash13(0, 0, "abcdefgh"), 4574395652268504554ull);
  EXPECT_EQ(siphash13(0, 0, "0123456789abcdefghij"), 14095073027765101786ull);
}

TEST(InstallId, ThirtyTwoLowerCaseHexDigits) {
  InstallBytes bytes{0x00, 0x0f, 0x10, 0xab, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(install_id_text(bytes), "000f10abff0102030405060708090a0b");
  const std::regex form("^[0-9a-f]{32}$");
  EXPECT_TRUE(std::regex_match(new_install_id(), form));
  EXPECT_TRUE(std::regex_match(install_id_text(hashed_install_bytes()), form));
  EXPECT_NE(hashed_install_bytes(), hashed_install_bytes()) << "fresh keys each time";
  EXPECT_FALSE(random_install_bytes("/nonexistent/random").has_value());
  EXPECT_FALSE(random_install_bytes("/dev/null").has_value()) << "an end before 16 bytes is a failure";
}

// XDG_CONFIG_HOME and XDG_DATA_HOME pointed at a folder of the test's.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    config = root.path() / "config" / "app.kavro.desktop";
    // A known list in force, whatever ran before in this process.
    ASSERT_TRUE(set_relay_list({"127.0.0.254"}));
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    for (auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    set_relay_list({"127.0.0.254"});
  }
  std::shared_ptr<SharedState> setup() {
    SetupOptions options;
    options.make_backend = [] { return std::make_unique<testing::RecordingBackend>(); };
    auto made = setup_state(options, {});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(config);
    std::ofstream(config / name) << text;
  }

  // The configuration folder, with planted state in it, given to owner
  // and left open to all: used (its state read, the folder closed) or not.
  void check_state_only_from_own_folder(uid_t owner, bool used);

  testing::TempDir root;
  std::filesystem::path config;
  std::vector<std::pair<std::string, std::string>> saved;
};

// The cases that give files to another account (tests/helpers/as_root.h).
class SetupAsRoot : public Setup {
 protected:
  void SetUp() override {
    Setup::SetUp();
    testing::require_root();
  }
};

TEST_F(Setup, FirstStartMakesTheFolderAndTheIdentifierAndKeepsIt) {
  testing::LogCapture log;
  auto first = setup();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto id = read_settings(config).install_id;
  EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
  EXPECT_EQ(first->install_id, id);
  EXPECT_FALSE(first->session_token().has_value());
  auto second = setup();
  EXPECT_EQ(second->install_id, id) << "a second start keeps it";
  const std::string line = "[INFO][desktop_lib] KAVRO client 0.1.27 starting (release build), config=\"" +
                           config.string() + "\", log=Some(\"" +
                           (root.path() / "data" / "app.kavro.desktop" / "logs").string() + "\")";
  EXPECT_EQ(log.matching(line).size(), 2u) << log.text();
}

TEST_F(Setup, LabelOnlyWithASessionAndTheStoredRelaysChecked) {
  write("settings.json", R"({"user_email":"sara@example.com","relays":["198.51.100.1","198.51.100.2"]})");
  auto state = setup();
  EXPECT_FALSE(state->user_email.get().has_value()) << "no session file: no label";
  EXPECT_EQ(relay_list(), (std::vector<std::string>{"198.51.100.1", "198.51.100.2"}));
  write("session", "  tok-9\n");
  state = setup();
  EXPECT_EQ(state->session_token(), "tok-9");
  EXPECT_EQ(state->user_email.get(), "sara@example.com");

  set_relay_list({"127.0.0.254"});
  testing::LogCapture log;
  write("settings.json", R"({"relays":["1.1.1.1","2.2.2.2","3.3.3.3","4.4.4.4","5.5.5.5"]})");
  (void)setup();
  write("settings.json", R"({"relays":["1.1.1.1","evil\n2030 forged"]})");
  (void)setup();
  EXPECT_EQ(relay_list(), std::vector<std::string>{"127.0.0.254"}) << "a refused list changes nothing";
  EXPECT_EQ(
      log.matching(
             "[WARN][desktop_lib::state] stored relay list ignored: 1.1.1.1, 2.2.2.2, 3.3.3.3, 4.4.4.4, 5.5.5.5")
          .size(),
      1u)
      << log.text();
  EXPECT_EQ(log.matching("stored relay list ignored: 1.1.1.1, evil\\n2030 forged").size(), 1u) << log.text();
}

// The temporaries that killed writes left (one holds a session token) are
// gone after the next start, and the start says so; the state files
// themselves are read as before.
TEST_F(Setup, StartRemovesTheTemporariesOfKilledWrites) {
  write("session", "tok-1");
  write(".session.Ab12Cd", "tok-2");
  write(".settings.json.x9Y8z7", "{");
  write(".dns_backup.json.QQQQQQ", "[");
  write(".telemetry_offset.000aaa", "12");
  write(".unrelated.ABCDEF", "mine");
  testing::LogCapture log;
  auto state = setup();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->session_token(), "tok-1");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"session", "settings.json", ".unrelated.ABCDEF"}));
  EXPECT_EQ(log.matching("[INFO][desktop_lib] removed .session.Ab12Cd, left by a write an earlier run did not finish")
                .size(),
            1u)
      << log.text();
}

// The old entry goes and launch at login is switched on under the new
// name, once; but not for a program that another account could replace
// (here in a folder open to all): that would start their program as the
// user at the next login.
TEST_F(Setup, OldLoginEntryMovedOnce) {
  const auto open = root.path() / "open";
  std::filesystem::create_directories(open);
  testing::write_text(open / "kavro", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  struct Case {
    const char* name;
    std::filesystem::path program;
    bool enabled;
    std::string outcome;
  };
  const Case cases[] = {
      {"a system program", "/usr/bin/true", true, "Ok(())"},
      {"a program in a folder open to all", open / "kavro", false,
       "Err(Launch at login was not switched on: the folder " + open.string() +
           " can be written to by every account. The program that starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = root.path() / "home";
    std::filesystem::remove_all(home);
    const auto autostart_dir = home / ".config" / "autostart";
    std::filesystem::create_directories(autostart_dir);
    std::ofstream(autostart_dir / "MQP4 DNS Client.desktop") << "[Desktop Entry]\n";
    Autostart autostart(autostart_dir, "KAVRO", c.program);
    testing::LogCapture log;
    move_old_login_entry(home, &autostart);
    EXPECT_FALSE(std::filesystem::exists(autostart_dir / "MQP4 DNS Client.desktop"));
    EXPECT_EQ(autostart.is_enabled(), c.enabled);
    move_old_login_entry(home, &autostart);
    auto lines = log.matching("login item moved");
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("[INFO][desktop_lib] login item moved from \"MQP4 DNS Client\" to the new app name: " +
                            c.outcome),
              std::string::npos)
        << lines[0];
  }
}

// A configuration folder another account made (in a shared XDG_CONFIG_HOME,
// open to all) with its own state in it: a session, settings and a
// dns_backup.json whose "previous" DNS would be applied at the next
// hand-back.  Nothing of it is read, the folder is left as it is, and the
// run keeps what it saves out of it.  A folder of the user's own that was
// left open is closed and used.  A planted backup must never reach the
// backend, which would apply it with nobody signed in.
void Setup::check_state_only_from_own_folder(uid_t owner, bool used) {
  constexpr gid_t kSameGroup = static_cast<gid_t>(-1);
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(runtime);
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
  std::filesystem::remove_all(config);
  write("settings.json", R"({"telemetry":true,"relays":["198.51.100.66"],"user_email":"planted@example.com"})");
  write("session", "tok-planted\n");
  write(
      "dns_backup.json",
      R"([{"interface":"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d","servers":["198.51.100.66"],"ignore_auto":true,"ignore_auto6":false}])");
  for (const auto& entry : std::filesystem::directory_iterator(config)) {
    ASSERT_EQ(::chown(entry.path().c_str(), owner, kSameGroup), 0);
  }
  ASSERT_EQ(::chown(config.c_str(), owner, kSameGroup), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0777), 0);

  testing::LogCapture log;
  auto state = setup();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->session_token().has_value(), used);
  EXPECT_EQ(state->dns.backend->backups().empty(), !used);
  EXPECT_EQ(wants_relays(state->dns), used);
  EXPECT_EQ(relay_list() == std::vector<std::string>{"198.51.100.66"}, used);
  EXPECT_EQ(state->telemetry.get(), used) << "no consent from a folder that is not read";
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_mode & 07777, used ? 0700u : 0777u) << "another account's folder is left as it is";
  EXPECT_EQ(log.matching("[WARN][desktop_lib] startup: the configuration folder \"" + config.string() +
                         "\" is not used: it belongs to another account (")
                .size(),
            used ? 0u : 1u)
      << log.text();
  if (used) {
    EXPECT_EQ(state->config_dir, config);
    return;
  }

  // The run keeps what it saves in a new folder of its own; nothing goes
  // into the other account's, and no hand-back runs at exit.
  EXPECT_EQ(state->config_dir.parent_path(), runtime);
  ASSERT_EQ(::stat(state->config_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const auto before = testing::read_text(config / "settings.json");
  ASSERT_TRUE(state->store_session("tok-mine", std::string("sara@example.com")));
  EXPECT_EQ(testing::read_text(state->config_dir / "session"), "tok-mine");
  EXPECT_FALSE(hand_back_at_exit(state->dns).has_value());
  EXPECT_EQ(testing::read_text(config / "settings.json"), before);
  EXPECT_EQ(testing::read_text(config / "session"), "tok-planted\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(config)) ++entries;
  EXPECT_EQ(entries, 3);
}

TEST_F(Setup, StateFromAFolderOfTheUsersOwnLeftOpen) { check_state_only_from_own_folder(::geteuid(), true); }

TEST_F(SetupAsRoot, NoStateFromAFolderOfAnotherAccount) {
  check_state_only_from_own_folder(testing::another_account(), false);
}

// State files of another account in the user's own folder, put there
// whole or as links to that account's files: a relay list and a consent
// from settings.json, a token from session and "previous" DNS servers from
// dns_backup.json would all be taken for the user's.  None is read, each
// is named in a warning with the reason, and none is written to later.
TEST_F(SetupAsRoot, StateFilesOfAnotherAccountAreNotUsed) {
  struct Case {
    const char* name;
    bool linked;  // a link in the folder, or the file itself
  };
  const Case cases[] = {{"links to another account's files", true}, {"another account's files in place", false}};
  const uid_t kOther = testing::another_account();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"settings.json", R"({"telemetry":true,"relays":["198.51.100.66"],"user_email":"planted@example.com"})"},
      {"session", "tok-planted\n"},
      {"dns_backup.json",
       R"([{"interface":"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d","servers":["198.51.100.66"],"ignore_auto":true,)"
       R"("ignore_auto6":false}])"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const auto theirs = root.path() / "theirs";
    std::filesystem::remove_all(theirs);
    std::filesystem::create_directories(theirs);
    for (const auto& [name, text] : files) {
      const auto placed = c.linked ? theirs / name : config / name;
      testing::write_text(placed, text);
      ASSERT_EQ(::chown(placed.c_str(), kOther, kOther), 0);
      ASSERT_EQ(::chmod(placed.c_str(), 0666), 0);
      if (c.linked) std::filesystem::create_symlink(placed, config / name);
    }
    if (c.linked) {
      ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    }

    testing::LogCapture log;
    auto state = setup();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->config_dir, config) << "the folder itself is the user's and is used";
    EXPECT_FALSE(state->session_token().has_value());
    EXPECT_TRUE(state->dns.backend->backups().empty());
    EXPECT_FALSE(wants_relays(state->dns));
    EXPECT_EQ(relay_list(), std::vector<std::string>{"127.0.0.254"}) << "the list in force stays";
    EXPECT_FALSE(state->telemetry.get()) << "no consent from another account's file";
    const auto settings_file = config / "settings.json";
    EXPECT_EQ(log.matching("[WARN][desktop_lib] settings: \"" + settings_file.string() +
                           "\" is not used (it belongs to another account (")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(log.matching("[WARN][desktop_lib::state] session: \"" + (config / "session").string() +
                           "\" is not used (it belongs to another account (")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(log.matching("[WARN][desktop_lib::dns] dns backup: " + (config / "dns_backup.json").string() +
                           " is not used (it belongs to another account (")
                  .size(),
              1u)
        << log.text();

    // Later writes leave the other account's files as they are.
    state->save_settings();
    for (const auto& [name, text] : files) {
      const auto placed = c.linked ? theirs / name : config / name;
      EXPECT_EQ(testing::read_text(placed), text) << name;
      struct stat info {};
      ASSERT_EQ(::lstat(placed.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kOther) << name;
    }
  }
}

// A run that cannot use the configuration folder keeps what it saves (a
// token among it) in a folder of its own, which goes at its exit; a run
// that uses the configuration folder keeps it.
TEST_F(Setup, RunOnlyFolderIsRemovedAtExit) {
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(runtime);
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
  for (const bool usable : {false, true}) {
    SCOPED_TRACE(usable ? "the configuration folder" : "a folder of the run's own");
    std::filesystem::remove_all(root.path() / "config");
    // A file where the configuration folder's parent should be: the
    // folder cannot be made.
    if (!usable) testing::write_text(root.path() / "config", "in the way");
    auto state = setup();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->run_only_dir, !usable);
    EXPECT_EQ(state->config_dir.parent_path() == runtime, !usable);
    ASSERT_TRUE(state->store_session("tok-mine", std::string("sara@example.com")));
    ASSERT_TRUE(std::filesystem::exists(state->config_dir / "session"));
    remove_run_only_state(*state);
    EXPECT_EQ(std::filesystem::exists(state->config_dir), usable);
    std::filesystem::remove_all(root.path() / "config");
  }
}

// Takes from this thread the capabilities that let root read any file, so
// that a file of mode 0000 cannot be read; gives them back at the end.
// Capabilities are per thread, so the rest of the test program keeps them.
class NoReadOverride {
 public:
  NoReadOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~NoReadOverride() {
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  NoReadOverride(const NoReadOverride&) = delete;
  NoReadOverride& operator=(const NoReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A settings.json that is there but cannot be read (say, left owned by
// root by a run under sudo) gives no consent: the usage report is off for
// the run, a warning names the file and the reason, and the file is left
// exactly as it was (no new identifier written over it).
TEST_F(Setup, UnreadableSettingsKeepTheUsageReportOffAndTheFileAsItIs) {
  write("settings.json", R"({"telemetry":false,"install_id":"0123456789abcdef0123456789abcdef"})");
  const auto file = config / "settings.json";
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  const std::string before = [&] {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_nsec) + ":" +
           std::to_string(info.st_size);
  }();
  testing::LogCapture log;
  std::shared_ptr<SharedState> state;
  {
    NoReadOverride no_override;
    std::ifstream probe(file);
    ASSERT_FALSE(probe.is_open()) << "the test cannot make the file unreadable";
    state = setup();
    ASSERT_TRUE(state);
    state->save_settings();  // a later save does not write over it either
  }
  EXPECT_FALSE(state->telemetry.get()) << "no consent from a file that could not be read";
  EXPECT_EQ(log.matching("[WARN][desktop_lib] settings: \"" + file.string() +
                         "\" cannot be read (Permission denied (os error 13))")
                .size(),
            1u)
      << log.text();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(
      std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_size),
      before);
  EXPECT_EQ(info.st_mode & 07777, 0u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(config)) {
    if (entry.path().filename().string().starts_with("settings")) ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary or .bad file beside it";
}

}  // namespace
}  // namespace kavro
