// When the mascot's window takes the mouse, and when that state goes to the
// window again.
#include <gtest/gtest.h>

#include <optional>

#include "pet/pet_mouse.h"

namespace kavro::pet {
namespace {

TEST(PetMouseRule, WantedState) {
  struct Case {
    const char* name;
    bool on;
    std::optional<PetRect> rect;
    std::optional<CursorPoint> cursor;
    bool wanted;
    bool cursor_read;
  };
  const PetRect box{100, 900, 60, 80};
  const Case cases[] = {
      {"on the box", true, box, CursorPoint{130, 940}, true, true},
      {"left edge of the widened box", true, box, CursorPoint{76, 940}, true, true},
      {"right edge of the widened box", true, box, CursorPoint{184, 940}, true, true},
      {"just left of it", true, box, CursorPoint{75.5, 940}, false, true},
      {"top edge", true, box, CursorPoint{130, 876}, true, true},
      {"bottom edge", true, box, CursorPoint{130, 1004}, true, true},
      {"just below", true, box, CursorPoint{130, 1004.5}, false, true},
      {"cursor unknown", true, box, std::nullopt, false, true},
      {"the page does not want it", false, box, CursorPoint{130, 940}, false, false},
      {"no box", true, std::nullopt, CursorPoint{130, 940}, false, false},
      {"wider than 420", true, PetRect{100, 900, 421, 80}, CursorPoint{130, 940}, false, false},
      {"420 wide and high", true, PetRect{100, 900, 420, 420}, CursorPoint{130, 940}, true, true},
      {"taller than 420", true, PetRect{100, 500, 60, 420.5}, CursorPoint{130, 940}, false, false},
      {"zero width", true, PetRect{100, 900, 0, 80}, CursorPoint{100, 940}, false, false},
      {"zero height", true, PetRect{100, 900, 60, 0}, CursorPoint{130, 900}, false, false},
      {"negative size", true, PetRect{100, 900, -60, 80}, CursorPoint{90, 940}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool read = false;
    const bool wanted = wants_mouse(c.on, c.rect, [&] {
      read = true;
      return c.cursor;
    });
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(read, c.cursor_read);
  }
}

// The input area must hold every point where wants_mouse says yes, or a
// click there falls through to the window below.
TEST(PetMouseRule, AreaCoversTheWidenedBox) {
  struct Case {
    const char* name;
    PetRect rect;
    WindowBox area;
  };
  const Case cases[] = {
      {"whole pixels", {100, 900, 60, 80}, {76, 876, 109, 129}},
      {"fractions go outward", {100.5, 900.25, 60.5, 80.25}, {76, 876, 110, 129}},
      {"near the window's corner", {10, 5, 20, 20}, {-14, -19, 69, 69}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowBox area = mouse_area(c.rect);
    EXPECT_EQ(area, c.area) << area.x << "," << area.y << " " << area.width << "x" << area.height;
    // The far corner wants_mouse still accepts lies in a pixel of the area.
    const auto [left, top, width, height] = c.rect;
    EXPECT_LT(left + width + kBoxSlack, area.x + area.width);
    EXPECT_LT(top + height + kBoxSlack, area.y + area.height);
  }
}

TEST(PetMouseRule, AppliedOnChangeAndOnceASecond) {
  struct Case {
    const char* name;
    bool applied;
    std::uint64_t applied_at;
    bool wanted;
    std::uint64_t now;
    bool due;
  };
  const Case cases[] = {
      {"same state 500 ms later", false, 10'000, false, 10'500, false},
      {"same state 1000 ms later", true, 10'000, true, 11'000, false},
      {"same state 1001 ms later", true, 10'000, true, 11'001, true},
      {"same state 1200 ms later", false, 10'000, false, 11'200, true},
      {"another state at once", false, 10'000, true, 10'000, true},
      {"another state the other way", true, 10'000, false, 10'001, true},
      {"a clock behind the last change counts as no time", true, 10'000, true, 2'000, false},
      {"nothing applied yet", false, 0, false, 5'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PetMouse mouse;
    mouse.interactive = c.applied;
    mouse.applied_ms = c.applied_at;
    EXPECT_EQ(apply_due(mouse, c.wanted, c.now), c.due);
  }
}

}  // namespace
}  // namespace kavro::pet
