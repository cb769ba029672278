// The state files on file systems that refuse writes: a read-only tmpfs and
// a full one.  Runs in a private mount namespace so nothing leaks out.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base/log.h"
#include "helpers/temp_dir.h"
#include "helpers/recording_backend.h"
#include "state/settings.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::RecordingBackend;
using testing::TempDir;
using testing::write_text;

bool g_private_mounts = false;

// A tmpfs over a fresh folder; read_only() turns it read-only.
class MountedDir {
 public:
  explicit MountedDir(const char* options = "size=1m,mode=0700") {
    ok_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options) == 0;
  }
  ~MountedDir() {
    if (ok_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  bool read_only() { return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

class StateFilesOnFailingMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_private_mounts) return;
    // CI must run every test: there a missing namespace is a failure.
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true")
      FAIL() << "needs root and a private mount namespace (CI=true: the system tests must run here)";
    GTEST_SKIP() << "needs root and a private mount namespace (run as root)";
  }
};

std::unique_ptr<SharedState> make_state(const std::filesystem::path& dir, std::optional<std::string> token) {
  SharedStateInit init;
  init.config_dir = dir;
  init.dns = create_dns_control(dir, DisconnectMode::Previous, std::make_unique<RecordingBackend>());
  init.settings = read_settings(dir);
  init.token = std::move(token);
  return std::make_unique<SharedState>(std::move(init));
}

TEST_F(StateFilesOnFailingMounts, ReadOnlyFolder) {
  MountedDir dir;
  ASSERT_TRUE(dir.ok()) << std::strerror(errno);
  Settings start;
  start.install_id = "0123456789abcdef0123456789abcdef";
  write_text(dir / "settings.json", settings_to_json(start));
  write_text(dir / "session", "old-token");
  const std::string settings_before = read_text(dir / "settings.json");
  auto state = make_state(dir.path(), "old-token");
  ASSERT_TRUE(dir.read_only());

  // save_settings returns as usual; the live value stays; the file is intact.
  state->telemetry.set(false);
  state->save_settings();
  EXPECT_FALSE(state->telemetry.get());
  EXPECT_EQ(read_text(dir / "settings.json"), settings_before);

  // store_session reports the system's error and changes nothing.
  auto stored = state->store_session("new-token", "me@x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Could not save the session: Read-only file system (os error 30) (in " +
                                dir.path().string() + "). Sign in again once the program can write to that folder.");
  EXPECT_EQ(state->session_token(), "old-token");
  EXPECT_EQ(read_text(dir / "session"), "old-token");

  // sign_out cannot delete the file but still clears the state.
  state->sign_out();
  EXPECT_EQ(state->session_token(), std::nullopt);
  EXPECT_EQ(read_session_token(dir.path()), "old-token");
}

TEST_F(StateFilesOnFailingMounts, BackupWriteFailureIsLogged) {
  MountedDir dir;
  ASSERT_TRUE(dir.ok());
  std::FILE* stream = std::tmpfile();
  log::Config config;
  config.stdout_stream = stream;
  ASSERT_TRUE(log::init_logging(config));
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  ASSERT_TRUE(dir.read_only());
  recorder->set_backups({DnsBackup{"eth0", {}, false, false}});
  save_dns_backups(control);
  log::shutdown_logging();
  std::fflush(stream);
  std::rewind(stream);
  char buffer[4096] = {};
  std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  EXPECT_NE(std::string(buffer).find("[ERROR][desktop_lib::dns] dns backup could not be written to " +
                                     control.backup_path.string() + ": Read-only file system (os error 30)\n"),
            std::string::npos)
      << buffer;
  EXPECT_EQ(recorder->stored_backups().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
}

// A write that runs out of room half way must leave the earlier file whole.
TEST_F(StateFilesOnFailingMounts, FullFileSystemKeepsTheEarlierFiles) {
  MountedDir dir("size=64k,mode=0700");
  ASSERT_TRUE(dir.ok());
  Settings start;
  start.install_id = "0123456789abcdef0123456789abcdef";
  start.relays = {"10.0.0.1"};
  write_text(dir / "settings.json", settings_to_json(start));
  const std::vector<DnsBackup> backups = {DnsBackup{"eth0", {"10.0.0.1"}, false, false}};
  ASSERT_TRUE(write_backup_file(dir / "dns_backup.json", backups));
  // Fill the rest of the file system.
  {
    std::FILE* filler = std::fopen((dir / "filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  EXPECT_FALSE(update_settings(dir.path(), [](Settings& s) { s.relays.assign(5000, "192.168.100.100"); }));
  EXPECT_EQ(read_settings(dir.path()), start);
  EXPECT_FALSE(write_backup_file(dir / "dns_backup.json",
                                 std::vector<DnsBackup>(2000, DnsBackup{"eth0", {"10.0.0.1"}, true, true})));
  EXPECT_EQ(read_backup_file(dir / "dns_backup.json"), backups);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3);
}

TEST_F(StateFilesOnFailingMounts, LogFolderThatCannotBeCreated) {
  MountedDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.read_only());
  log::Config config;
  config.to_stdout = false;
  config.file = dir / "app/logs/mqp4.log";
  EXPECT_FALSE(log::init_logging(config));
  log::shutdown_logging();
}

}  // namespace
}  // namespace kavro

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Mounts made by the tests stay inside this process's own namespace.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    kavro::g_private_mounts = true;
  return RUN_ALL_TESTS();
}
