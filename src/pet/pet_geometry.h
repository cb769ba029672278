#pragma once
// Where the mascot's window goes and what its page is told: the window
// covers the primary monitor; the page learns where the work area begins
// and ends, as distances from the monitor's top edge, at start and again
// whenever the screen changes.
#include <string>

#include "platform/desktop/overlay_window.h"

namespace kavro::pet {

// Logical pixels.
struct PetPlacement {
  double x = 0, y = 0;           // the monitor's top-left corner
  double width = 0, height = 0;  // the monitor's size
  double top = 0;                // where the work area begins, never above 0
  double floor = 0;              // where it ends, never below the monitor
  bool operator==(const PetPlacement&) const = default;
};

PetPlacement place_pet(const MonitorGeometry& monitor);

// The placement as seen from a window that stands at (x, y) instead of
// the monitor's corner, where a window manager put it: the work area's
// edges as distances from the window's top edge, so that what stands on
// the floor stands on the work area's bottom on the screen.
PetPlacement seen_from(const PetPlacement& placement, double x, double y);

// The placement in a window the compositor sized to the work area, where
// it does not say: the window is the work area, at an unknown place read
// as (0, 0), which is also where the window's own events put it.
PetPlacement work_area_window(double width, double height);

// The shortest decimal form that reads back as the same double, without a
// fractional part when it is whole: 1920, 0.5, 1e+21.
std::string short_number(double value);

// "window.__KAVRO_PET__ = { top: 27, floor: 1032 };"
std::string pet_start_script(const PetPlacement& placement);

// What the page is told once it is ready and whenever the screen changes
// under it: where its window is on the screen, its size and the work area.
// "window.KavroPetView && window.KavroPetView.screen({ x: 0, y: 0,
// width: 1920, height: 1080, top: 27, floor: 1032 });"
std::string pet_screen_script(const PetPlacement& placement);

}  // namespace kavro::pet
