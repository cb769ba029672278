#pragma once
// The window commands of the pages and the window event handlers.
#include <nlohmann/json.hpp>

#include <optional>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/web_window.h"
#include "shell/tray_placement.h"

namespace kavro {

inline constexpr int kTrayWidth = 380;

// Shows `main` and gives it the focus; null also when it does not exist.
nlohmann::json show_main_window(App& app);

// Fits the tray pop-up to `height` logical units (clamped to 160…640),
// keeping its bottom edge when it was opened above the icon.
Result<nlohmann::json> set_tray_height(App& app, double height);

// The pure part of set_tray_height.
struct TrayResize {
  int height = 0;                // whole logical pixels
  std::optional<Point> move_to;  // physical pixels
};
TrayResize plan_tray_resize(double requested_height, const TrayPlacement& placement);

// Closing `main` only hides it; while the tray icon has no tray host to
// show it, closing also ends the program through the exit event.
void on_main_window_event(App& app, WebWindow& main, WindowEvent& event);
// The pop-up hides when it loses the focus.
void on_tray_window_event(WebWindow& tray, WindowEvent& event);
// Attaches both, tray first; a missing window gets none.
void attach_window_handlers(App& app);

}  // namespace kavro
