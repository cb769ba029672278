// One instance per user: the bus name within a session, the lock file
// across sessions and without a bus.
#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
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

// An instance whose exit has begun (its exit work, the DNS hand-back
// among it, can take a minute) while the user logs in again: the launch
// of the new session, on another bus or on none, finds the lock held by
// an instance that answers nowhere.  It says that it waits, and starts
// once the ending instance has gone; within its limit only: an instance
// that never ends does not hold it for good.
void check_launch_while_another_session_ends(const std::string& launch_bus) {
  testing::BusDaemon first_session;
  testing::TempDir runtime;
  const auto lock_dir = runtime / "app.kavro.desktop";
  auto first = std::make_unique<SingleInstance>(kName, SingleInstance::SecondLaunch{}, lock_dir,
                                                std::chrono::minutes(2), first_session.address());
  auto owner = first->acquire({});
  ASSERT_TRUE(owner) << owner.error();
  first->stop_answering();

  {
    // One whose limit is up at once: the ending instance is still there.
    SingleInstance impatient(kName, {}, lock_dir, std::chrono::milliseconds(1), launch_bus);
    auto gave_up = impatient.acquire({});
    ASSERT_TRUE(gave_up) << gave_up.error();
    EXPECT_EQ(*gave_up, SingleInstance::Outcome::LockedOut);
    EXPECT_TRUE(
        impatient.locked_out_text().starts_with("another instance of the program is ending and had not ended "))
        << impatient.locked_out_text();
  }

  std::promise<std::string> waits;
  SingleInstance launch(kName, {}, lock_dir, std::chrono::minutes(2), launch_bus);
  launch.on_wait([&waits](const std::string& what) { waits.set_value(what); });
  auto started = std::async(std::launch::async, [&launch] { return launch.acquire({}); });
  auto said = waits.get_future();
  // Until it says that it waits, or has ended without waiting.
  while (said.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         started.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
  }
  ASSERT_EQ(said.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the launch says that it waits";
  EXPECT_EQ(said.get(), "another instance of the program is ending (it holds " +
                            (lock_dir / "instance.lock").string() +
                            "); waiting up to 120 s for it to end before starting");
  first.reset();
  auto outcome = started.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, launch_bus == kNoBus ? SingleInstance::Outcome::NoBus : SingleInstance::Outcome::Owner);
  EXPECT_TRUE(launch.wait_note().starts_with("waited ")) << launch.wait_note();

  // The new instance runs; what the old one said in the lock is gone with
  // it, and a later launch of yet another session is kept out.
  testing::BusDaemon third_session;
  SingleInstance later(kName, {}, lock_dir, std::chrono::milliseconds(1), third_session.address());
  auto kept_out = later.acquire({});
  ASSERT_TRUE(kept_out) << kept_out.error();
  EXPECT_EQ(*kept_out, SingleInstance::Outcome::LockedOut);
  EXPECT_TRUE(
      later.locked_out_text().starts_with("another instance of the program is running for this user in "
                                          "another session"))
      << later.locked_out_text();
}

TEST(SingleInstance, LaunchOfAnotherSessionWaitsForAnEndingInstance) {
  testing::BusDaemon second_session;
  check_launch_while_another_session_ends(second_session.address());
}

TEST(SingleInstance, LaunchWithoutABusWaitsForAnEndingInstance) { check_launch_while_another_session_ends(kNoBus); }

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
