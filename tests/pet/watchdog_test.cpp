// The mascot window's watchdog, on a clock the test moves.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "pet/pet_watchdog.h"
#include "helpers/log_capture.h"

namespace kavro::pet {
namespace {

constexpr std::uint64_t kStart = 500'000;  // a monotonic reading well past 0

// A clock that moves only when the watchdog sleeps, running the test's
// steps as their times come.
struct FakeTime {
  std::uint64_t now = kStart;
  std::multimap<std::uint64_t, std::function<void()>> steps;
  std::vector<std::uint64_t> releases;
  int rounds = 0;

  WatchdogHooks hooks(PetMouse& mouse) {
    return {[this] { return now; },
            [this, &mouse](std::chrono::milliseconds d) {
              now += static_cast<std::uint64_t>(d.count());
              while (!steps.empty() && steps.begin()->first <= now) {
                auto step = std::move(steps.begin()->second);
                steps.erase(steps.begin());
                step();
              }
              if (++rounds > 100) mouse.window = 0;  // a watchdog that never ends fails below
            },
            [this] { releases.push_back(now); }};
  }
};

// The page takes the mouse at `at` and checks in for the last time.
void take_mouse(PetMouse& mouse, std::uint64_t at) {
  mouse.interactive = true;
  mouse.applied_ms = at;
  mouse.checkin_ms = at;
}

TEST(PetWatchdog, LetsTheMouseThroughOncePerStall) {
  testing::LogCapture log;
  auto mouse = std::make_shared<PetMouse>();
  mouse->window = 1;
  mouse->checkin_ms = kStart;
  FakeTime time;
  take_mouse(*mouse, kStart);
  // A second stall after the page came back, then the window closes.
  time.steps.emplace(kStart + 6'500, [&] { take_mouse(*mouse, kStart + 6'500); });
  time.steps.emplace(kStart + 12'500, [&] { mouse->window = 0; });
  run_watchdog(mouse, 1, time.hooks(*mouse));

  // Rounds every second: 3000 ms of silence is not yet a stall, 4000 is.
  EXPECT_EQ(time.releases, (std::vector<std::uint64_t>{kStart + 4'000, kStart + 10'000}));
  EXPECT_FALSE(mouse->interactive);
  EXPECT_EQ(time.now, kStart + 13'000) << "ends in the first round after its window is gone";
  const auto warnings = log.matching(
      "[WARN][desktop_lib::pet] pet: the page stopped checking in, letting the mouse through");
  EXPECT_EQ(warnings.size(), 2u) << log.text();
  EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

TEST(PetWatchdog, QuietWhileThePageChecksInOrLetsTheMouseThrough) {
  testing::LogCapture log;
  auto mouse = std::make_shared<PetMouse>();
  mouse->window = 3;
  FakeTime time;
  // Checking in every 2.9 s while taking the mouse, then letting it
  // through and going silent for ten seconds.
  take_mouse(*mouse, kStart);
  for (std::uint64_t t = kStart + 2'900; t < kStart + 12'000; t += 2'900) {
    time.steps.emplace(t, [&mouse, t] { mouse->checkin_ms = t; });
  }
  time.steps.emplace(kStart + 12'000, [&] { mouse->interactive = false; });
  time.steps.emplace(kStart + 22'000, [&] { mouse->window = 0; });
  run_watchdog(mouse, 3, time.hooks(*mouse));
  EXPECT_TRUE(time.releases.empty());
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(PetWatchdog, BelongsToItsOwnWindowOnly) {
  // Off and on again quickly: the first window's watchdog still runs when
  // the second window (generation 2) takes the mouse and its page stalls.
  PetMouse mouse;
  mouse.window = 2;
  take_mouse(mouse, kStart);
  const std::uint64_t late = kStart + 5'000;
  EXPECT_EQ(watchdog_round(mouse, 1, late), WatchdogStep::End);
  EXPECT_TRUE(mouse.interactive) << "the old watchdog left the new window alone";
  EXPECT_EQ(watchdog_round(mouse, 2, late), WatchdogStep::Release);
  EXPECT_FALSE(mouse.interactive);
  EXPECT_EQ(watchdog_round(mouse, 2, late + 1'000), WatchdogStep::Wait);

  // The old watchdog's loop ends in its next round without releasing.
  testing::LogCapture log;
  auto shared = std::make_shared<PetMouse>();
  shared->window = 2;
  take_mouse(*shared, kStart - 10'000);
  FakeTime time;
  run_watchdog(shared, 1, time.hooks(*shared));
  EXPECT_TRUE(time.releases.empty());
  EXPECT_EQ(time.rounds, 1);
  EXPECT_TRUE(shared->interactive);
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(PetWatchdog, ACheckInAheadOfTheClockIsNoStall) {
  PetMouse mouse;
  mouse.window = 1;
  take_mouse(mouse, kStart + 60'000);
  EXPECT_EQ(watchdog_round(mouse, 1, kStart), WatchdogStep::Wait);
  EXPECT_TRUE(mouse.interactive);
}

}  // namespace
}  // namespace kavro::pet
