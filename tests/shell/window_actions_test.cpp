/*
 * Checks plan_tray_resize, which turns a requested pop-up height into a whole-pixel height held
 * between 160 and 640. A default placement gives no move, while a placement above the icon gives a
 * position that keeps the bottom edge fixed, using the rounded height times the placement's scale
 * and truncating toward zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/window_actions.h"

namespace kavro {
namespace {

// Halves round up, so 300.5 gives 301; then 159.9 rises to 160, 1000 falls to 640, and both -5 and
// NaN land on 160.
TEST(PlanTrayResize, ClampsTheHeight) {
  struct Case {
    double requested;
    int height;
  } cases[] = {{100, 160},   {159.9, 160}, {160, 160},  {300.4, 300}, {300.5, 301},
               {300.6, 301}, {640, 640},   {1000, 640}, {-5, 160},    {std::nan(""), 160}};
  for (const auto& c : cases) {
    auto plan = plan_tray_resize(c.requested, TrayPlacement{});
    EXPECT_EQ(plan.height, c.height) << c.requested;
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
      // The bottom edge is kept for the rounded height the window gets.
      {{true, 0, 1000, 1}, 300.4, 0, 700},
      {{true, 0, 1000, 2}, 300.4, 0, 400},
      {{true, 0, 1000, 1}, 300.6, 0, 699},
  };
  // Worked case: y 1000 at scale 2 with 300.4 requested rounds to 300, so y is 1000 − 300 × 2 =
  // 400.
  for (const auto& c : cases) {
    auto plan = plan_tray_resize(c.requested, c.placement);
    ASSERT_TRUE(plan.move_to) << c.requested;
    EXPECT_EQ(plan.move_to->x, c.x) << c.requested;
    EXPECT_EQ(plan.move_to->y, c.y) << c.requested;
  }
}

}  // namespace
}  // namespace kavro
