#include "shell/window_actions.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/whole_number.h"
#include "shell/tray.h"
#include "shell/window_labels.h"

namespace kavro {

nlohmann::json show_main_window(App& app) {
  if (WebWindow* main = app.window(kMainWindow)) {
    main->show();
    main->focus();
  }
  return nullptr;
}

TrayResize plan_tray_resize(double requested_height, const TrayPlacement& placement) {
  TrayResize plan;
  // The toolkit sizes in whole logical pixels: the move keeps the bottom
  // edge for the height the window really gets.
  plan.height = static_cast<int>(std::lround(std::min(640.0, std::max(160.0, requested_height))));
  if (placement.above) {
    plan.move_to = Point{truncate_to_int(placement.x),
                         truncate_to_int(placement.bottom - placement.scale * plan.height)};
  }
  return plan;
}

Result<nlohmann::json> set_tray_height(App& app, double height) {
  WebWindow* tray = app.window(kTrayWindow);
  if (tray == nullptr) return nlohmann::json(nullptr);
  TrayResize plan;
  {
    std::lock_guard lock(TRAY_PLACEMENT.mutex);
    plan = plan_tray_resize(height, TRAY_PLACEMENT.value);
    if (plan.move_to) tray->move_physical(plan.move_to->x, plan.move_to->y);
  }
  auto resized = tray->set_size(kTrayWidth, plan.height);
  if (!resized) return fail(resized.error());
  return nlohmann::json(nullptr);
}

void on_main_window_event(App& app, WebWindow& main, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  main.hide();
  // With no tray to come back from, closing is the user's way to quit:
  // through the exit event, which hands the DNS back.
  if (main_window_close_quits(app)) {
    log::info(log::target::desktop, "tray: the main window was closed and there is no tray icon: quitting");
    app.exit(0);
  }
}

void on_tray_window_event(WebWindow& tray, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::Focus && !event.focused) tray.hide();
}

void attach_window_handlers(App& app) {
  if (WebWindow* tray = app.window(kTrayWindow)) {
    tray->on_event([tray](WindowEvent& event) { on_tray_window_event(*tray, event); });
  }
  if (WebWindow* main = app.window(kMainWindow)) {
    main->on_event([&app, main](WindowEvent& event) { on_main_window_event(app, *main, event); });
  }
}

}  // namespace kavro
