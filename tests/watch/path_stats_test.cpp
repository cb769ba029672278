/*
 * Checks `path_stats`, which reduces a list of route samples to last, average, jitter, loss
 * percentage and a quality level. A sample holds milliseconds when it was answered and is empty
 * when it was lost. The interval is passed in seconds and stored in milliseconds (60 gives 60000,
 * 2 gives 2000). The mode and the samples pass through unchanged.
 */
#include <gtest/gtest.h>

#include <limits>

#include "watch/path_stats.h"

namespace kavro {
namespace {

using Samples = std::vector<RouteSample>;
constexpr auto kNone = std::nullopt;

// n answered samples of `ms`, then `lost` lost ones.
Samples answered_then_lost(std::size_t n, std::uint32_t ms, std::size_t lost) {
  // `n` copies of `ms`; `resize` then appends `lost` empty samples, which count as lost.
  Samples s(n, ms);
  s.resize(n + lost);
  return s;
}

TEST(PathStats, Figures) {
  struct Case {
    const char* name;
    Samples samples;
    std::optional<std::uint32_t> last, avg, jitter;
    std::uint32_t loss;
    const char* level;
  };
  // Two maximal samples check that the sums are formed in a wider type. Average (2·kMax)/3 =
  // kMax/3·2 = 2863311530, and jitter (0 + kMax)/2 truncates to 2147483647.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"empty", {}, kNone, kNone, kNone, 0, "unknown"},
      {"three lost", {kNone, kNone, kNone}, kNone, kNone, kNone, 100, "down"},
      {"one answer", {40u}, 40u, 40u, kNone, 0, "good"},
      {"10 20 40", {10u, 20u, 40u}, 40u, 23u, 15u, 0, "good"},
      {"10 80 10", {10u, 80u, 10u}, 10u, 33u, 70u, 0, "fair"},
      {"jitter 60 is fair", {10u, 70u}, 70u, 40u, 60u, 0, "fair"},
      {"jitter 59 is good", {10u, 69u}, 69u, 39u, 59u, 0, "good"},
      {"last lost", {30u, 30u, kNone}, kNone, 30u, 0u, 33, "poor"},
      {"lost skipped in jitter", {10u, kNone, 20u}, 20u, 15u, 10u, 33, "poor"},
      {"sums do not overflow", {kMax, kMax, 0u}, 0u, kMax / 3 * 2, kMax / 2, 0, "fair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Jitter is the mean absolute step between answered neighbours: for 10 20 40 it is (10+20)/2 =
    // 15, and the average 70/3 truncates to 23. Loss truncates too, so 1 lost of 3 gives 33. A
    // lost last sample leaves `last` empty even though earlier samples were answered.
    auto stats = path_stats(PathMode::Exit, c.samples, 60);
    EXPECT_EQ(stats.samples, c.samples);
    EXPECT_EQ(stats.last, c.last);
    EXPECT_EQ(stats.avg, c.avg);
    EXPECT_EQ(stats.jitter, c.jitter);
    EXPECT_EQ(stats.loss, c.loss);
    EXPECT_EQ(stats.level, c.level);
    EXPECT_EQ(stats.interval_ms, 60000u);
    EXPECT_EQ(stats.mode, PathMode::Exit);
  }
}

// With steady 30 ms answers, only loss decides the level. The rows sit on either side of 5 and 20
// percent: 4 is good, 5 and 19 are fair, 20 is poor.
TEST(PathStats, LossBoundaries) {
  struct Case {
    std::size_t answered, lost;
    std::uint32_t loss;
    const char* level;
  };
  const std::vector<Case> cases = {
      {24, 1, 4, "good"},    // 1 of 25
      {19, 1, 5, "fair"},    // 1 of 20
      {81, 19, 19, "fair"},  // 19 of 100
      {20, 5, 20, "poor"},   // 5 of 25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lost << " of " << c.answered + c.lost);
    // The mode here is Relay, unlike the Exit mode in the test above, so these thresholds are
    // checked in both modes together.
    auto stats = path_stats(PathMode::Relay, answered_then_lost(c.answered, 30, c.lost), 60);
    EXPECT_EQ(stats.loss, c.loss);
    EXPECT_EQ(stats.level, c.level);
  }
}

// An empty list gives no figures and the level "unknown", while the mode and interval are still
// filled in.
TEST(PathStats, IdleViewOfAnEmptyList) {
  auto stats = path_stats(PathMode::Idle, {}, 2);
  EXPECT_EQ(stats.interval_ms, 2000u);
  EXPECT_EQ(stats.mode, PathMode::Idle);
  EXPECT_EQ(stats.level, "unknown");
}

}  // namespace
}  // namespace kavro
