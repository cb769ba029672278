// Files of another account in the user's configuration folder (left by a
// run under sudo, or put there): never used, and left where they are, also
// where the program deletes files of its own.  Giving a file away needs
// root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/recording_backend.h"
#include "helpers/temp_dir.h"
#include "platform/base/log.h"
#include "state/dns_control.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::RecordingBackend;
using testing::TempDir;
using testing::write_text;

// Neither this process's user nor the machine's first desktop user: nobody.
constexpr uid_t kOtherAccount = 65534;

class AnotherAccountsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) return;
    // CI must run every test: there a run without root is a failure.
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true")
      FAIL() << "needs root to give files away (CI=true: the system tests must run here)";
    GTEST_SKIP() << "needs root to give files away (run as root)";
  }
  void TearDown() override {
    log::shutdown_logging();
    if (stream_) std::fclose(stream_);
  }
  void log_to_stream() {
    stream_ = std::tmpfile();
    log::Config config;
    config.stdout_stream = stream_;
    ASSERT_TRUE(log::init_logging(config));
  }
  std::string logged() {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) out.append(buffer, got);
    return out;
  }
  static uid_t owner(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
  }
  std::FILE* stream_ = nullptr;
};

// Another account's dns_backup.json (or a link of the user's to one) is
// not used at the start, and the exit leaves it where it is, as the start's
// warning says: no hand-back for servers the user never set, and no
// deletion once the user's own backups are handed back.
TEST_F(AnotherAccountsFiles, BackupIsLeftWhereItIsAtTheExit) {
  const struct {
    const char* name;
    bool linked;
    bool connected;  // the user switched to the relays during the run
  } cases[] = {{"in place", false, false}, {"in place, connected", false, true}, {"linked", true, false}};
  const std::string text =
      R"([{"interface":"eth0","servers":["203.0.113.9"],"ignore_auto":false,"ignore_auto6":false}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto dir = root / "config";
    std::filesystem::create_directories(dir);
    const auto theirs = c.linked ? root / "theirs.json" : dir / "dns_backup.json";
    write_text(theirs, text);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherAccount, kOtherAccount), 0);
    if (c.linked) std::filesystem::create_symlink(theirs, dir / "dns_backup.json");
    log_to_stream();

    RecordingBackend::Answers answers;
    answers.enable_records = DnsBackup{"eth1", {"192.0.2.1"}, false, false};
    auto backend = std::make_unique<RecordingBackend>(answers);
    auto* recorder = backend.get();
    auto control = create_dns_control(dir, DisconnectMode::Previous, std::move(backend));
    EXPECT_TRUE(recorder->stored_backups().empty());
    if (c.connected) ASSERT_TRUE(enable_dns(control));
    const auto handed = hand_back_at_exit(control);
    log::shutdown_logging();

    EXPECT_EQ(handed.has_value(), c.connected) << "only what the user changed is handed back";
    EXPECT_EQ(recorder->stored_backups(), std::vector<DnsBackup>{});
    EXPECT_EQ(read_text(theirs), text);
    EXPECT_EQ(owner(theirs), kOtherAccount);
    if (c.linked) EXPECT_TRUE(std::filesystem::is_symlink(dir / "dns_backup.json"));
    EXPECT_NE(logged().find("is not used (it belongs to another account ("), std::string::npos) << logged();
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

// Another account's session file signs nobody in, and a sign-out leaves it
// as the start's warning says.
TEST_F(AnotherAccountsFiles, SessionIsLeftWhereItIsAtSignOut) {
  TempDir dir;
  write_text(dir / "session", "their-token");
  ASSERT_EQ(::chown((dir / "session").c_str(), kOtherAccount, kOtherAccount), 0);
  EXPECT_EQ(read_session_token(dir.path()), std::nullopt);

  SharedStateInit init;
  init.config_dir = dir.path();
  init.dns = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
  init.token = "signed-in-this-run";
  SharedState state(std::move(init));
  state.sign_out();
  EXPECT_EQ(state.session_token(), std::nullopt);
  EXPECT_EQ(read_text(dir / "session"), "their-token");
  EXPECT_EQ(owner(dir / "session"), kOtherAccount);
}

}  // namespace
}  // namespace kavro
