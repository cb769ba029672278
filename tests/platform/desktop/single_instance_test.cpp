// One instance per user: the bus name within a session, the lock file
// across sessions and without a bus.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "helpers/as_root.h"
#include "helpers/notification_server.h"
#include "helpers/temp_dir.h"

namespace kavro {
namespace {

constexpr const char* kName = "app.kavro.instancetest";
constexpr const char* kNoBus = "unix:path=/nonexistent/kavro-test-bus";

SingleInstance instance(const std::filesystem::path& lock_dir, const std::string& bus) {
  return SingleInstance(kName, {}, lock_dir, std::chrono::minutes(2), bus);
}

// One user, two graphical sessions: two session buses, one runtime folder.
// Each bus's name is free, so only the lock tells that an instance runs;
// the second session's launch ends, saying so, and starts once the first
// has gone, so its start-up clean-up never meets the first's live files.
TEST(SingleInstance, OneInstanceAcrossTwoSessionBuses) {
  testing::BusDaemon first_session;
  testing::BusDaemon second_session;
  testing::TempDir runtime;
  const auto lock_dir = runtime / "app.kavro.desktop";
  {
    SingleInstance first(kName, {}, lock_dir, std::chrono::minutes(2), first_session.address());
    auto owner = first.acquire({});
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, SingleInstance::Outcome::Owner);
    EXPECT_EQ(first.lock_file(), lock_dir / "instance.lock") << "the lock is taken with a bus too";
    {
      SingleInstance second(kName, {}, lock_dir, std::chrono::minutes(2), second_session.address());
      auto outcome = second.acquire({});
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, SingleInstance::Outcome::LockedOut);
      EXPECT_EQ(second.locked_out_text(),
                "another instance of the program is running for this user in another session (it holds " +
                    (lock_dir / "instance.lock").string() +
                    "); it cannot be asked from this session to show its window");
    }
  }
  SingleInstance later(kName, {}, lock_dir, std::chrono::minutes(2), second_session.address());
  auto outcome = later.acquire({});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, SingleInstance::Outcome::Owner) << "once the first has ended";
}

// Without a bus the lock alone tells.  A lock of the user's own that
// another process holds is another instance; a lock file of another
// account (held by a process of that account) is no instance of the
// user's: it is replaced by one of the user's own, and the note says what
// was wrong rather than "another instance is running".  owner: of the
// lock file already there; none: the user.
void check_held_lock_without_a_bus(std::optional<uid_t> owner, SingleInstance::Outcome expected) {
  testing::TempDir runtime;
  const auto lock_dir = runtime / "app.kavro.desktop";
  ASSERT_EQ(::mkdir(lock_dir.c_str(), 0700), 0);
  const auto file = lock_dir / "instance.lock";
  const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::fchmod(holder, 0666), 0);
  if (owner) {
    ASSERT_EQ(::fchown(holder, *owner, *owner), 0);
  }
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  SingleInstance launch = instance(lock_dir, kNoBus);
  auto outcome = launch.acquire({});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, expected);
  EXPECT_FALSE(launch.no_bus_reason().empty());
  EXPECT_EQ(launch.lock_file(), file);
  if (expected == SingleInstance::Outcome::LockedOut) {
    EXPECT_TRUE(launch.locked_out_text().starts_with("another instance of the program is running (it holds " +
                                                     file.string() + "); without a session bus ("))
        << launch.locked_out_text();
  } else {
    EXPECT_TRUE(launch.lock_note().starts_with(file.string() + " belonged to another account ("))
        << launch.lock_note();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << "the lock is a file of the user's own now";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // And it guards: the next launch is locked out by it.
    SingleInstance next = instance(lock_dir, kNoBus);
    auto again = next.acquire({});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, SingleInstance::Outcome::LockedOut);
  }
  ::close(holder);
}

TEST(SingleInstance, HeldLockOfTheUsersOwnWithoutABusIsAnotherInstance) {
  check_held_lock_without_a_bus(std::nullopt, SingleInstance::Outcome::LockedOut);
}

class SingleInstanceAsRoot : public testing::AsRoot {};

TEST_F(SingleInstanceAsRoot, HeldLockFileOfAnotherAccountWithoutABusIsReplaced) {
  check_held_lock_without_a_bus(testing::another_account(), SingleInstance::Outcome::NoBus);
}

}  // namespace
}  // namespace kavro
