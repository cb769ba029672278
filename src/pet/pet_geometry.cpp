#include "pet/pet_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kavro::pet {

PetPlacement place_pet(const MonitorGeometry& m) {
  const double s = m.scale > 0 ? m.scale : 1;
  PetPlacement p;
  p.x = m.x / s;
  p.y = m.y / s;
  p.width = m.width / s;
  p.height = m.height / s;
  // Only the work area's vertical extent matters: the mascot walks on its
  // bottom edge and stays below its top.
  const double offset = m.work_y / s - m.y / s;
  p.top = std::round(std::max(offset, 0.0));
  p.floor = std::round(std::min(offset + m.work_height / s, m.height / s));
  return p;
}

PetPlacement seen_from(const PetPlacement& p, double x, double y) {
  PetPlacement seen = p;
  seen.x = x;
  seen.y = y;
  const double shift = y - p.y;
  seen.top = std::max(p.top - shift, 0.0);
  seen.floor = std::min(p.floor - shift, p.height);
  return seen;
}

PetPlacement work_area_window(double width, double height) {
  PetPlacement p;
  p.width = width;
  p.height = height;
  p.floor = height;
  return p;
}

std::string short_number(double value) {
  if (value == 0) return "0";  // no "-0"
  return fmt::format("{}", value);
}

std::string pet_start_script(const PetPlacement& p) {
  return fmt::format("window.__KAVRO_PET__ = {{ top: {}, floor: {} }};", short_number(p.top), short_number(p.floor));
}

std::string pet_screen_script(const PetPlacement& p) {
  return fmt::format(
      "window.KavroPetView && window.KavroPetView.screen("
      "{{ x: {}, y: {}, width: {}, height: {}, top: {}, floor: {} }});",
      short_number(p.x), short_number(p.y), short_number(p.width), short_number(p.height), short_number(p.top),
      short_number(p.floor));
}

}  // namespace kavro::pet
