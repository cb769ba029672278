/*
 * Checks this variant of plan_tray_resize, whose height stays a double clamped to 160..640 without
 * rounding. It also checks whole_pixels, which converts a double to int by truncating toward zero,
 * turns NaN into 0 and saturates out-of-range values, infinity included, at the int limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/window_commands.h"

namespace kavro {
namespace {

// Unlike the rounding variant, 300.6 stays 300.6.
TEST(PlanTrayResize, ClampsTheHeight) {
  struct Case {
    double requested, height;
  } cases[] = {{100, 160}, {159.9, 160}, {160, 160}, {300.6, 300.6}, {640, 640}, {1000, 640}, {-5, 160}};
  for (const auto& c : cases) {
    auto plan = plan_tray_resize(c.requested, TrayPlacement{});
    EXPECT_DOUBLE_EQ(plan.height, c.height) << c.requested;
    EXPECT_FALSE(plan.move_to) << "below the icon (or never placed) the pop-up is not moved";
  }
}

TEST(PlanTrayResize, AboveTheIconKeepsTheBottomEdge) {
  struct Case {
    TrayPlacement placement;
    double requested;
    int x, y;
  } cases[] = {
      {{true, 1530, 1044, 1}, 420, 1530, 624},
      {{true, 1530, 1044, 1}, 1000, 1530, 404},
      {{true, 3060, 2088, 2}, 420, 3060, 1248},
      {{true, 10.9, 500.5, 1}, 300.2, 10, 200},  // truncated toward zero
      {{true, -10.9, 100, 1}, 300, -10, -200},
  };
  // Worked case: 500.5 − 300.2 = 200.3 truncates to 200, and x −10.9 becomes −10, not −11.
  for (const auto& c : cases) {
    auto plan = plan_tray_resize(c.requested, c.placement);
    ASSERT_TRUE(plan.move_to) << c.requested;
    EXPECT_EQ(plan.move_to->x, c.x) << c.requested;
    EXPECT_EQ(plan.move_to->y, c.y) << c.requested;
  }
}

TEST(WholePixels, TruncatesAndLimits) {
  EXPECT_EQ(whole_pixels(12.9), 12);
  EXPECT_EQ(whole_pixels(-12.9), -12);
  EXPECT_EQ(whole_pixels(std::nan("")), 0);
  EXPECT_EQ(whole_pixels(1e12), std::numeric_limits<int>::max());
  EXPECT_EQ(whole_pixels(-1e12), std::numeric_limits<int>::min());
  EXPECT_EQ(whole_pixels(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace kavro
