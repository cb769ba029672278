#include "shell/tray.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/desktop/web_window.h"
#include "platform/base/whole_number.h"
#include "shell/app_context.h"
#include "shell/icon_images.h"
#include "shell/window_labels.h"
#include "state/shared_state.h"

namespace kavro {
namespace {

// The name the desktop's tray knows the program by.
constexpr const char* kIndicatorName = "kavro";

// The pop-up's width, its gap to the icon and its margin to the monitor's
// edges, in logical units; its height when it cannot be read.
constexpr double kPopupWidth = 380;
constexpr double kGap = 6;
constexpr double kMargin = 10;
constexpr double kDefaultHeight = 300;

void tray_host_changed(bool present) {
  if (present) {
    log::info(log::target::desktop, "tray: a tray host is running; closing the main window hides it again");
  } else {
    log::warn(log::target::desktop,
              "tray: no tray host is running (nothing owns {} on the session bus), so the tray icon cannot be "
              "shown; closing the main window quits the program",
              kStatusNotifierWatcher);
  }
}

void tray_registration_changed(bool registered) {
  if (registered) {
    log::info(log::target::desktop,
              "tray: the tray item is registered with the tray host; closing the main window hides it again");
  } else {
    log::warn(log::target::desktop,
              "tray: the tray item did not register with the tray host after {} tries, so the tray icon is not "
              "shown; closing the main window quits the program",
              TrayIcon::kRegistrationTries);
  }
}

}  // namespace

std::vector<TrayMenuEntry> tray_menu_entries() {
  return {{std::string(kTrayOpen), "Open Full App"}, {}, {std::string(kTrayQuit), "Quit Kavro"}};
}

Status build_tray(App& app, TrayHooks hooks) {
  bool pet = false;
  if (auto state = app.state<SharedState>()) pet = state->desktop_pet.get();
  // The mascot's item is created and kept for the mascot's code, but this
  // tray shows only the three entries.
  app.manage(std::make_shared<TrayCheckItem>(std::string(kTrayPet), std::string(kPetItemText), pet));

  auto shared_hooks = std::make_shared<const TrayHooks>(std::move(hooks));
  TrayIconConfig config;
  config.id = std::string(kTrayIconId);
  config.indicator_id = kIndicatorName;
  config.icon = TRAY_ICON_OFF;
  config.tooltip = kMainWindowTitle;
  config.menu = tray_menu_entries();
  config.menu_on_left_click = false;
  config.on_menu = [&app, shared_hooks](const std::string& id) { on_tray_menu_event(app, *shared_hooks, id); };
  config.on_click = [&app](const TrayEvent& event) { on_tray_icon_click(app, event); };
  auto icon = TrayIcon::create(app, std::move(config));
  if (!icon) return fail(icon.error());
  (*icon)->on_host_change(tray_host_changed);
  (*icon)->on_registration_change(tray_registration_changed);
  app.manage(std::move(*icon));
  return {};
}

void show_connected(App& app, bool on) {
  auto icon = app.state<TrayIcon>();
  if (!icon || icon->id() != kTrayIconId) return;
  // Two writers of the flag at once may post their pictures in the other
  // order than they stored it: the picture is the flag as it stands when
  // the main thread gets to it, so the last one shown is the flag's last
  // value.  `on` holds only while there is no shared state.
  auto state = app.state<SharedState>();
  app.post([icon, state, on] {
    const bool now = state ? state->connected() : on;
    // A picture that cannot be set leaves the one shown.
    (void)icon->set_icon(now ? TRAY_ICON_ON : TRAY_ICON_OFF);
  });
}

void on_tray_menu_event(App& app, const TrayHooks& hooks, std::string_view id) {
  if (id == kTrayOpen) {
    if (WebWindow* main = app.window(kMainWindow)) {
      main->show();
      main->focus();
    }
  } else if (id == kTrayPet) {
    auto state = app.state<SharedState>();
    if (state && hooks.set_pet_enabled) hooks.set_pet_enabled(app, !state->desktop_pet.get(), "the tray menu");
  } else if (id == kTrayQuit) {
    // Always through the exit event, never by ending the process here:
    // the exit event hands the DNS back.
    app.exit(0);
  }
}

PopupSpot place_tray_popup(const TrayEvent& icon, double window_scale, double height,
                           const std::vector<MonitorArea>& monitors) {
  const double x = icon.x, y = icon.y, w = icon.width, h = icon.height;
  const MonitorArea* monitor = nullptr;
  for (const auto& m : monitors) {
    if (m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height) {
      monitor = &m;
      break;
    }
  }
  const double s = monitor != nullptr ? monitor->scale : window_scale;
  PopupSpot spot;
  spot.left = x + w * 0.5 - 0.5 * (kPopupWidth * s);
  spot.top = y + h + kGap * s;
  if (monitor != nullptr) {
    const double popup_height = height * s;
    if (spot.top + popup_height > monitor->y + monitor->height) {
      spot.top = y - popup_height - kGap * s;
      spot.placement.above = true;
    }
    // The left margin wins on a monitor too narrow for both.
    spot.left = std::max(std::min(spot.left, monitor->x + monitor->width - kPopupWidth * s - kMargin * s),
                         monitor->x + kMargin * s);
    spot.top = std::max(spot.top, monitor->y);
  }
  spot.placement.x = spot.left;
  if (spot.placement.above) {
    spot.placement.bottom = y - kGap * s;
    spot.placement.scale = s;
  }
  return spot;
}

void on_tray_icon_click(App& app, const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::Click || event.button != TrayEvent::Button::Left ||
      event.state != TrayEvent::ButtonState::Up) {
    return;
  }
  WebWindow* tray = app.window(kTrayWindow);
  if (tray == nullptr) return;
  if (tray->is_visible()) {
    tray->hide();
    return;
  }
  const double window_scale = tray->scale_factor() > 0 ? tray->scale_factor() : 1.0;
  const double height = tray->size().height > 0 ? tray->size().height : kDefaultHeight;
  const PopupSpot spot = place_tray_popup(event, window_scale, height, list_monitors());
  {
    std::lock_guard lock(TRAY_PLACEMENT.mutex);
    TRAY_PLACEMENT.value.above = spot.placement.above;
    TRAY_PLACEMENT.value.x = spot.placement.x;
    if (spot.placement.above) {
      TRAY_PLACEMENT.value.bottom = spot.placement.bottom;
      TRAY_PLACEMENT.value.scale = spot.placement.scale;
    }
  }
  tray->move_physical(truncate_to_int(spot.left), truncate_to_int(spot.top));
  tray->show();
  tray->focus();
}

bool main_window_close_quits(App& app) {
  auto icon = app.state<TrayIcon>();
  // With no tray icon to come back from, closing quits.
  return icon && !(icon->host_present() && icon->item_registered());
}

void remove_tray_files(App& app) {
  if (auto icon = app.state<TrayIcon>()) icon->remove_files();
}

int remove_stale_tray_files(const std::filesystem::path& parent) {
  if (!parent.empty()) return IconThemeFolder::remove_stale(parent, kIndicatorName);
  int removed = 0;
  for (const auto& folder : IconThemeFolder::default_parents())
    removed += IconThemeFolder::remove_stale(folder, kIndicatorName);
  return removed;
}

}  // namespace kavro
