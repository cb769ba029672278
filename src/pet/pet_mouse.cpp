#include "pet/pet_mouse.h"

#include <chrono>
#include <cmath>

namespace kavro::pet {

std::uint64_t monotonic_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CursorPoint cursor_in_window(const PointerReading& r) {
  const double s = r.scale > 0 ? r.scale : 1;
  return {(r.x - r.window_x) / s, (r.y - r.window_y) / s};
}

bool wants_mouse(bool on, const std::optional<PetRect>& rect,
                 const std::function<std::optional<CursorPoint>()>& cursor) {
  if (!on || !rect) return false;
  const auto [left, top, width, height] = *rect;
  if (!(width > 0 && width <= kLargestBox && height > 0 && height <= kLargestBox)) return false;
  const std::optional<CursorPoint> at = cursor();
  if (!at) return false;
  return left - kBoxSlack <= at->x && at->x <= left + width + kBoxSlack && top - kBoxSlack <= at->y &&
         at->y <= top + height + kBoxSlack;
}

WindowBox mouse_area(const PetRect& rect) {
  const auto [left, top, width, height] = rect;
  const double x0 = std::floor(left - kBoxSlack), y0 = std::floor(top - kBoxSlack);
  // A point on the far edge is in: the pixel it names is taken too.
  const double x1 = std::floor(left + width + kBoxSlack) + 1, y1 = std::floor(top + height + kBoxSlack) + 1;
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

bool apply_due(const PetMouse& mouse, bool wanted, std::uint64_t now) {
  return wanted != mouse.interactive.load() || elapsed_ms(mouse.applied_ms.load(), now) > kReapplyMs;
}

}  // namespace kavro::pet
