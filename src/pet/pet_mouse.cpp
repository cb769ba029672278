#include "pet/pet_mouse.h"

#include <chrono>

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

bool apply_due(const PetMouse& mouse, bool wanted, std::uint64_t now) {
  return wanted != mouse.interactive.load() || elapsed_ms(mouse.applied_ms.load(), now) > kReapplyMs;
}

}  // namespace kavro::pet
