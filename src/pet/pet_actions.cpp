#include "pet/pet_actions.h"

#include <cmath>

#include "platform/desktop/overlay_window.h"
#include "platform/desktop/web_window.h"

namespace kavro::pet {
namespace {

// The window whose page made the call; it may have closed since.
Result<WebWindow*> calling_window(App& app, std::string_view caller) {
  if (WebWindow* window = app.window(caller)) return window;
  return fail("The calling window no longer exists.");
}

}  // namespace

PetAnswer set_desktop_pet(App& app, bool enabled, const PetSwitch& change) {
  pet_window(app).set_enabled(enabled, "settings", change);
  return nullptr;
}

PetAnswer pet_hide(App& app, const PetSwitch& change) {
  pet_window(app).hide(change);
  return nullptr;
}

PetAnswer pet_ready(App& app, std::string_view caller) {
  auto window = calling_window(app, caller);
  if (!window) return fail(window.error());
  pet_window(app).ready(**window);
  return nullptr;
}

PetAnswer pet_cursor(App& app, std::string_view caller) {
  auto window = calling_window(app, caller);
  if (!window) return fail(window.error());
  auto at = pet_window(app).cursor(**window);
  if (!at) return nullptr;
  return nlohmann::ordered_json::array({at->x, at->y});
}

PetAnswer pet_set_interactive(App& app, std::string_view caller, bool on, const std::optional<PetRect>& rect) {
  auto window = calling_window(app, caller);
  if (!window) return fail(window.error());
  pet_window(app).set_interactive(**window, on, rect);
  return nullptr;
}

std::optional<WindowBox> view_area(const PetRect& rect) {
  constexpr double kLargest = 1 << 15;
  for (double v : rect) {
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > kLargest) return std::nullopt;
  }
  const auto [x, y, width, height] = rect;
  if (width <= 0 || height <= 0) return std::nullopt;
  return WindowBox{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
}

PetAnswer pet_view(App& app, std::string_view caller, const std::optional<WindowBox>& area) {
  auto window = calling_window(app, caller);
  if (!window) return fail(window.error());
  if (area) move_page_view(**window, *area);
  else page_view_moved(**window);
  return nullptr;
}

}  // namespace kavro::pet
