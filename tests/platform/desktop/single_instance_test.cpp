// One instance per user: the bus name within a session, the lock file
// across sessions and without a bus.
#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The time of a launch's wait for the lock: it passes only as the launch
// pauses between two looks at the lock, and once it has reached `hold` the
// launch's next pause lasts until the test lets it go on.
class HeldClock {
 public:
  explicit HeldClock(std::chrono::milliseconds hold) : hold_(hold) {}

  SingleInstance::Clock clock() {
    return {[this] {
              std::lock_guard lock(mutex_);
              return now_;
            },
            [this](std::chrono::milliseconds pause) {
              std::unique_lock lock(mutex_);
              now_ += pause;
              if (now_ - std::chrono::steady_clock::time_point() < hold_) return;
              held_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
            }};
  }
  // Until the launch is held (true) or has ended (false).
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ || ended_; });
    return held_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::chrono::milliseconds hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_{};
  bool held_ = false;
  bool ended_ = false;
  bool released_ = false;
};

// An instance whose exit has begun (its exit work, the DNS hand-back
// among it, can take a minute) while the user logs in again: the launch
// of the new session, on another bus or on none, finds the lock held by
// an instance that answers nowhere.  It says that it waits, and starts
// once the ending instance has gone, also after the few seconds every
// launch gives a lock that is about to go; within its limit only: an
// instance that never ends does not hold it for good.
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

  // The ending instance goes 10 s into the launch's wait.
  HeldClock time(std::chrono::seconds(10));
  std::promise<std::string> waits;
  SingleInstance launch(kName, {}, lock_dir, std::chrono::minutes(2), launch_bus, time.clock());
  launch.on_wait([&waits](const std::string& what) { waits.set_value(what); });
  auto started = std::async(std::launch::async, [&launch, &time] {
    auto outcome = launch.acquire({});
    time.ended();
    return outcome;
  });
  const bool held = time.wait_until_held();
  first.reset();
  time.release();
  ASSERT_TRUE(held) << "the launch waits 10 s for the ending instance; it ended before: " << launch.locked_out_text();
  auto said = waits.get_future();
  ASSERT_EQ(said.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the launch says that it waits";
  EXPECT_EQ(said.get(), "another instance of the program is ending (it holds " +
                            (lock_dir / "instance.lock").string() +
                            "); waiting up to 120 s for it to end before starting");
  auto outcome = started.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, launch_bus == kNoBus ? SingleInstance::Outcome::NoBus : SingleInstance::Outcome::Owner);
  EXPECT_EQ(launch.wait_note(), "waited 10 s for the instance that was ending to end");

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

// What stands at the lock's name and is no file of its own (a link, a
// folder) is set aside, keeping what it held, and the lock is taken on a
// file of the user's in its place: it guards the next launch.
TEST(SingleInstance, LinkOrFolderAtTheLockIsSetAside) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> make;
    bool link;
  };
  const std::vector<Case> cases{
      {"a link to a file of the user's",
       [](const auto& at, const auto& elsewhere) {
         std::ofstream(elsewhere / "target") << "keep";
         std::filesystem::create_symlink(elsewhere / "target", at);
       },
       true},
      {"a link to nothing",
       [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere / "missing", at); },
       true},
      {"a link to a folder",
       [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); }, true},
      {"a folder",
       [](const auto& at, const auto&) {
         std::filesystem::create_directory(at);
         std::ofstream(at / "inside") << "keep";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir runtime;
    testing::TempDir elsewhere;
    const auto lock_dir = runtime / "app.kavro.desktop";
    ASSERT_EQ(::mkdir(lock_dir.c_str(), 0700), 0);
    const auto file = lock_dir / "instance.lock";
    const auto aside = lock_dir / "instance.lock.bad";
    c.make(file, elsewhere.path());

    SingleInstance first = instance(lock_dir, kNoBus);
    auto outcome = first.acquire({});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::NoBus);
    EXPECT_EQ(first.lock_file(), file);
    EXPECT_EQ(first.lock_note(), file.string() + " was " + (c.link ? "a symbolic link" : "a folder") +
                                     "; it was set aside as " + aside.string() + " and a lock file took its place");
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "a lock file at the lock's name";
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(aside.c_str(), &info), 0) << "what stood there is kept";
    EXPECT_EQ(S_ISLNK(info.st_mode), c.link);
    if (!c.link) {
      EXPECT_TRUE(std::filesystem::exists(aside / "inside"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere.path())) << "nothing a link leads to is touched";

    SingleInstance second = instance(lock_dir, kNoBus);
    auto again = second.acquire({});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, SingleInstance::Outcome::LockedOut) << "the lock guards the next launch";
  }
}

// Launches at once that all find a link at the lock's name: one sets it
// aside and each takes the lock of one and the same file, so that exactly
// one of them runs.
TEST(SingleInstance, LaunchesAtOnceOverALinkAtTheLockLetOneRun) {
  constexpr int kLaunches = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir runtime;
    const auto lock_dir = runtime / "app.kavro.desktop";
    ASSERT_EQ(::mkdir(lock_dir.c_str(), 0700), 0);
    std::filesystem::create_symlink(runtime / "nothing", lock_dir / "instance.lock");
    std::vector<std::unique_ptr<SingleInstance>> launches;
    for (int i = 0; i < kLaunches; ++i)
      launches.push_back(std::make_unique<SingleInstance>(kName, SingleInstance::SecondLaunch{}, lock_dir,
                                                          std::chrono::milliseconds(1), kNoBus));
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<Result<SingleInstance::Outcome>>> outcomes;
    for (auto& launch : launches)
      outcomes.push_back(std::async(std::launch::async, [&launch, start] {
        start.wait();
        return launch->acquire({});
      }));
    go.set_value();
    int running = 0;
    int kept_out = 0;
    for (auto& outcome : outcomes) {
      auto got = outcome.get();
      ASSERT_TRUE(got) << got.error();
      running += *got == SingleInstance::Outcome::NoBus;
      kept_out += *got == SingleInstance::Outcome::LockedOut;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(kept_out, kLaunches - 1);
  }
}

class SingleInstanceAsRoot : public testing::AsRoot {};

TEST_F(SingleInstanceAsRoot, HeldLockFileOfAnotherAccountWithoutABusIsReplaced) {
  check_held_lock_without_a_bus(testing::another_account(), SingleInstance::Outcome::NoBus);
}

}  // namespace
}  // namespace kavro
