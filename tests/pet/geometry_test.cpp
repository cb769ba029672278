// Where the mascot's window goes and what its page is told.
#include <gtest/gtest.h>

#include <string>

#include "pet/pet_geometry.h"
#include "pet/pet_mouse.h"

namespace kavro::pet {
namespace {

MonitorGeometry monitor(double x, double y, double w, double h, double wy, double wh, int scale) {
  MonitorGeometry m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.work_x = x;
  m.work_y = wy;
  m.work_width = w;
  m.work_height = wh;
  m.scale = scale;
  return m;
}

TEST(PetGeometry, WindowAndStartValues) {
  struct Case {
    const char* name;
    MonitorGeometry monitor;  // physical pixels
    double x, y, width, height;
    const char* script;
    const char* screen;  // what the page is told once ready and on a change
  };
  const Case cases[] = {
      {"panels of 27 and 48 px", monitor(0, 0, 1920, 1080, 27, 1080 - 27 - 48, 1), 0, 0, 1920, 1080,
       "window.__KAVRO_PET__ = { top: 27, floor: 1032 };",
       "{ x: 0, y: 0, width: 1920, height: 1080, top: 27, floor: 1032 }"},
      {"the same at scale 2", monitor(0, 0, 3840, 2160, 54, 2160 - 54 - 96, 2), 0, 0, 1920, 1080,
       "window.__KAVRO_PET__ = { top: 27, floor: 1032 };",
       "{ x: 0, y: 0, width: 1920, height: 1080, top: 27, floor: 1032 }"},
      {"no panels", monitor(0, 0, 1280, 1024, 0, 1024, 1), 0, 0, 1280, 1024,
       "window.__KAVRO_PET__ = { top: 0, floor: 1024 };",
       "{ x: 0, y: 0, width: 1280, height: 1024, top: 0, floor: 1024 }"},
      {"a work area above the monitor and below it", monitor(0, 100, 1920, 1080, 40, 1300, 1), 0, 100, 1920, 1080,
       "window.__KAVRO_PET__ = { top: 0, floor: 1080 };",
       "{ x: 0, y: 100, width: 1920, height: 1080, top: 0, floor: 1080 }"},
      {"a monitor right of another", monitor(1920, 0, 2560, 1440, 30, 1410, 1), 1920, 0, 2560, 1440,
       "window.__KAVRO_PET__ = { top: 30, floor: 1440 };",
       "{ x: 1920, y: 0, width: 2560, height: 1440, top: 30, floor: 1440 }"},
      // Odd physical sizes at scale 2: halves round away from zero.
      {"halves at scale 2", monitor(0, 0, 3840, 2160, 53, 2160 - 53 - 97, 2), 0, 0, 1920, 1080,
       "window.__KAVRO_PET__ = { top: 27, floor: 1032 };",
       "{ x: 0, y: 0, width: 1920, height: 1080, top: 27, floor: 1032 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PetPlacement p = place_pet(c.monitor);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(pet_start_script(p), c.script);
    EXPECT_EQ(pet_screen_script(p),
              std::string("window.KavroPetView && window.KavroPetView.screen(") + c.screen + ");");
  }
}

// A window manager put the window elsewhere than at the monitor's corner:
// the work area's edges are told from where the window really stands, so
// the floor stays on the work area's bottom on the screen.
TEST(PetGeometry, SeenFromWhereTheWindowStands) {
  const PetPlacement asked = place_pet(monitor(0, 0, 1280, 1024, 27, 1024 - 27 - 48, 1));
  struct Case {
    const char* name;
    double x, y;
    const char* screen;
  };
  const Case cases[] = {
      {"where asked", 0, 0, "{ x: 0, y: 0, width: 1280, height: 1024, top: 27, floor: 976 }"},
      {"below a panel", 32, 64, "{ x: 32, y: 64, width: 1280, height: 1024, top: 0, floor: 912 }"},
      {"a little lower", 0, 10, "{ x: 0, y: 10, width: 1280, height: 1024, top: 17, floor: 966 }"},
      {"above the monitor", 0, -100, "{ x: 0, y: -100, width: 1280, height: 1024, top: 127, floor: 1024 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pet_screen_script(seen_from(asked, c.x, c.y)),
              std::string("window.KavroPetView && window.KavroPetView.screen(") + c.screen + ");");
  }
}

TEST(PetGeometry, NumbersInTheirShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {1920, "1920"}, {0, "0"},       {-0.0, "0"}, {27.5, "27.5"},
      {0.1, "0.1"},   {1032, "1032"}, {-3, "-3"},  {1e21, "1e+21"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(short_number(value), text) << value;
}

TEST(PetGeometry, CursorInTheWindow) {
  // 10 physical pixels right of the window's left edge at scale 2.
  CursorPoint at = cursor_in_window({110, 60, 100, 20, 2});
  EXPECT_EQ(at.x, 5);
  EXPECT_EQ(at.y, 20);
  at = cursor_in_window({99, 7, 100, 20, 1});
  EXPECT_EQ(at.x, -1);
  EXPECT_EQ(at.y, -13);
}

}  // namespace
}  // namespace kavro::pet
