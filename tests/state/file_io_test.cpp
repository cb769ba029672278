#include "state/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "helpers/as_root.h"
#include "helpers/temp_dir.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A process killed inside a write of the session file leaves the old file
// and a temporary holding the token; the next start removes the temporary.
TEST(FileIo, TemporaryOfAKilledWriteIsRemovedAtTheNextStart) {
  TempDir dir;
  write_text(dir / "session", "old-token");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileWriteHooks dies;
    dies.before_sync = [](const std::filesystem::path&) { ::raise(SIGKILL); };
    (void)write_file_atomically(dir / "session", "secret-token", dies);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read_text(dir / "session"), "old-token") << "the earlier file is whole";
  std::string left;
  for (const auto& name : names_in(dir.path()))
    if (name.starts_with(".session.")) left = name;
  ASSERT_FALSE(left.empty()) << "the killed write left its temporary";
  EXPECT_EQ(read_text(dir / left), "secret-token");

  constexpr std::array<std::string_view, 2> kFiles = {"settings.json", "session"};
  auto removed = remove_stale_temporaries(dir.path(), kFiles);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], dir / left);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"session"});
}

// Only the temporaries of the named files go: nothing of another name or
// form, no folder, and no link (nor what it leads to).
TEST(FileIo, StaleTemporariesAreOnlyOurOwn) {
  TempDir dir;
  TempDir elsewhere;
  const std::set<std::string> removed_names = {".settings.json.a1B2c3", ".session.ZZZZZZ", ".dns_backup.json.000000"};
  const std::set<std::string> kept_files = {
      "settings.json", "session",        ".settings.json.abc", ".settings.json.abcdefg", ".session.ab-def",
      ".other.ABCDEF", "session.ABCDEF", ".settings.json.bad", ".Session.ABCDEF",        "settings.json.bad"};
  for (const auto& name : removed_names) write_text(dir / name, "x");
  for (const auto& name : kept_files) write_text(dir / name, "x");
  std::filesystem::create_directory(dir / ".settings.json.FOLDER");
  write_text(elsewhere / "precious", "keep");
  std::filesystem::create_symlink(elsewhere / "precious", dir / ".session.LINKED");

  constexpr std::array<std::string_view, 3> kFiles = {"settings.json", "session", "dns_backup.json"};
  auto removed = remove_stale_temporaries(dir.path(), kFiles);
  std::set<std::string> removed_got;
  for (const auto& path : removed) removed_got.insert(path.filename().string());
  EXPECT_EQ(removed_got, removed_names);

  std::set<std::string> expected = kept_files;
  expected.insert(".settings.json.FOLDER");
  expected.insert(".session.LINKED");
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_text(elsewhere / "precious"), "keep");
  EXPECT_TRUE(remove_stale_temporaries(dir / "missing", kFiles).empty()) << "a missing folder is no error";
}

// A state file weighs at most kStateFileLimit bytes: one more, or a sparse
// file of hundreds of megabytes, is refused without being read.
TEST(FileIo, StateFileOverTheLimitIsRefusedUnread) {
  using Kind = StateFileRefusal::Kind;
  TempDir dir;
  write_text(dir / "at-limit", std::string(kStateFileLimit, 'a'));
  write_text(dir / "over", std::string(kStateFileLimit + 1, 'a'));
  write_text(dir / "sparse", "{}");
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), 300 * 1024 * 1024), 0);
  EXPECT_EQ(read_state_file(dir / "at-limit").value_or(std::string()).size(), kStateFileLimit);
  for (const char* name : {"over", "sparse"}) {
    SCOPED_TRACE(name);
    auto got = read_state_file(dir / name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::TooBig);
    EXPECT_EQ(got.error().text, "it holds more than 1048576 bytes");
  }
}

// A state file is read only when it is a regular file of the user's own,
// after following links; what else is there says why it gives nothing.
TEST(FileIo, StateFileOnlyWhenTheUsersOwn) {
  using Kind = StateFileRefusal::Kind;
  TempDir dir;
  write_text(dir / "own", "mine");
  std::filesystem::create_symlink(dir / "own", dir / "link-to-own");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::optional<Kind> refused;  // none: read
  };
  const Case cases[] = {
      {"own", std::nullopt},      {"link-to-own", std::nullopt}, {"missing", Kind::Missing},
      {"folder", Kind::NotAFile}, {"fifo", Kind::NotAFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_state_file(dir / c.name);
    if (!c.refused) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, "mine");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.refused);
  }
}

// Another account's file behind a link of the user's is neither read nor
// replaced, and the refusal names the account.
class FileIoAsRoot : public testing::AsRoot {};

TEST_F(FileIoAsRoot, AnotherAccountsFileThroughALinkIsNeitherReadNorReplaced) {
  const uid_t other = testing::another_account();
  TempDir dir;
  TempDir theirs;
  write_text(theirs / "file", "planted");
  ASSERT_EQ(::chown((theirs / "file").c_str(), other, other), 0);
  std::filesystem::create_symlink(theirs / "file", dir / "link-to-theirs");

  auto got = read_state_file(dir / "link-to-theirs");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, StateFileRefusal::Kind::Foreign);
  EXPECT_TRUE(got.error().text.starts_with("it belongs to another account (")) << got.error().text;
  EXPECT_TRUE(got.error().text.ends_with("uid " + std::to_string(other) + ")")) << got.error().text;

  auto written = write_file_atomically(dir / "link-to-theirs", "mine now");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("belongs to another account"), std::string::npos) << written.error();
  EXPECT_EQ(read_text(theirs / "file"), "planted");
  EXPECT_EQ(names_in(theirs.path()), std::set<std::string>{"file"}) << "no temporary left beside it";
}

}  // namespace
}  // namespace kavro
