#include "platform/desktop/work_area.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kavro {
namespace {

// A 3200x1080 screen: a 1920x1080 monitor at its left, a 1280x1024 one at
// its right, top-aligned.
constexpr int kWidth = 3200, kHeight = 1080;
constexpr ScreenArea kLeft{0, 0, 1920, 1080};
constexpr ScreenArea kRight{1920, 0, 1280, 1024};

TEST(WorkArea, APanelTakesFromTheMonitorItStandsOn) {
  struct Case {
    const char* name;
    std::vector<std::vector<long>> claims;  // each panel's values
    ScreenArea left, right;                 // what each monitor keeps
  };
  const Case cases[] = {
      {"no panel", {}, kLeft, kRight},
      // Its claim counts from the screen's foot: 56 px below the short
      // monitor and 40 px of it.
      {"a dock at the foot of the short monitor",
       {{0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 1920, 3199}},
       kLeft,
       {1920, 0, 1280, 984}},
      {"a panel at the top of the left one and a dock at the right one's side",
       {{0, 0, 27, 0, 0, 0, 0, 0, 0, 1919, 0, 0}, {0, 48, 0, 0, 0, 0, 100, 899, 0, 0, 0, 0}},
       {0, 27, 1920, 1053},
       {1920, 0, 1232, 1024}},
      {"a dock along the left edge of the left one",
       {{64, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}},
       {64, 0, 1856, 1080},
       kRight},
      // Four values claim whole edges, so this one takes from both.
      {"a panel with the old four values", {{0, 0, 0, 96}}, {0, 0, 1920, 984}, {1920, 0, 1280, 984}},
      {"a claim along a stretch that ends past the screen",
       {{0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 1920, 4000}},
       kLeft,
       {1920, 0, 1280, 984}},
      {"a panel that claims nothing", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, kLeft, kRight},
      {"a claim that would leave nothing of a monitor",
       {{0, 0, 1080, 0, 0, 0, 0, 0, 0, 3199, 0, 0}, {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 3199}},
       {0, 0, 1920, 1040},
       kRight},
      // Other programs' values: what does not fit the screen is left out.
      {"malformed claims beside a good one",
       {{0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 1920},
        {0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 3199, 1920},
        {0, 0, 0, 1081, 0, 0, 0, 0, 0, 0, 0, 3199},
        {-1, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0},
        {0, 0, 27, 0, 0, 0, 0, 0, -5, 1919, 0, 0},
        {0, 0, 27, 0, 0, 0, 0, 0, 3200, 3300, 0, 0},
        {0, 0, 27, 0, 0, 0, 0, 0, 0, 1919, 0, 0}},
       {0, 27, 1920, 1053},
       kRight},
  };
  for (const Case& c : cases) {
    std::vector<EdgeClaim> claims;
    for (const auto& values : c.claims) {
      if (auto claim = edge_claim(values, kWidth, kHeight)) claims.push_back(*claim);
    }
    EXPECT_EQ(work_area_of(kLeft, kWidth, kHeight, claims), c.left) << c.name;
    EXPECT_EQ(work_area_of(kRight, kWidth, kHeight, claims), c.right) << c.name;
  }
}

TEST(WorkArea, AListedWorkAreaIsTheMonitorsOwn) {
  struct Case {
    const char* name;
    std::vector<long> values;
    std::optional<ScreenArea> left, right;
  };
  const Case cases[] = {
      {"one per monitor", {0, 0, 1920, 1080, 1920, 0, 1280, 984}, kLeft, ScreenArea{1920, 0, 1280, 984}},
      {"listed in another order",
       {1920, 0, 1280, 984, 0, 27, 1920, 1053},
       ScreenArea{0, 27, 1920, 1053},
       ScreenArea{1920, 0, 1280, 984}},
      // The window manager sees one monitor where the server has two.
      {"one reaching past the monitor", {0, 0, 3200, 984}, std::nullopt, std::nullopt},
      {"none for the right one", {0, 0, 1920, 1080}, kLeft, std::nullopt},
      {"an empty entry is passed over",
       {1920, 0, 0, 0, 0, 0, 1920, 1080, 1920, 0, 1280, 984},
       kLeft,
       ScreenArea{1920, 0, 1280, 984}},
      {"a length that is not four values each", {0, 0, 1920, 1080, 1920}, std::nullopt, std::nullopt},
      {"an empty list", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed_work_area(kLeft, c.values), c.left) << c.name;
    EXPECT_EQ(listed_work_area(kRight, c.values), c.right) << c.name;
  }
}

}  // namespace
}  // namespace kavro
