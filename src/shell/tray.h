#pragma once
// The tray icon "main" with its menu (open the main window, quit), the
// mascot's check item, the picture that shows whether the system DNS is on
// the relays, and the placement of the pop-up next to the icon where the
// tray reports clicks.
#include <functional>
#include <string_view>
#include <vector>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/tray_icon.h"
#include "shell/tray_placement.h"

namespace kavro {

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTrayQuit = "quit";
inline constexpr std::string_view kTrayPet = "pet";
inline constexpr std::string_view kPetItemText = "Ubo on Desktop";

// What the tray needs of the code above it.
struct TrayHooks {
  // Switches the desktop mascot on or off, naming who asked; without it
  // the mascot entry does nothing.
  std::function<void(App&, bool on, std::string_view source)> set_pet_enabled;
};

// "Open Full App", a separator, "Quit Kavro".
std::vector<TrayMenuEntry> tray_menu_entries();

// Builds the tray on the main thread inside the setup step, after the
// shared state is registered: the mascot's check item "Ubo on Desktop"
// (checked from desktop_pet; registered as the managed TrayCheckItem, not
// placed in the menu), the menu, and the icon "main" showing TRAY_ICON_OFF
// (registered as the managed TrayIcon).  While no tray host runs on the
// session bus, or while the item has not registered with the running host
// after every try, a warning is logged and closing the main window quits
// (main_window_close_quits).  Fails when the icon cannot be made.
Status build_tray(App& app, TrayHooks hooks);

// Shows the picture of the shared state's connected flag on the icon
// "main", read when the main thread carries the change out (`on` while no
// shared state is registered).  Any thread.  The connected flag calls it
// on every write (app hands it in); nothing else should.
void show_connected(App& app, bool on);

// The menu's entries by id: "open" shows and focuses the main window,
// "pet" switches the mascot, "quit" ends the program with exit code 0
// through the exit event, which hands the DNS back.  Others do nothing.
void on_tray_menu_event(App& app, const TrayHooks& hooks, std::string_view id);

// A left click's release shows the pop-up `tray` next to the icon, or
// hides it when shown; every other event does nothing.
void on_tray_icon_click(App& app, const TrayEvent& event);

// Where the pop-up goes for the icon's rectangle (taken as the tray gave
// it): its top-left corner in physical pixels and what TRAY_PLACEMENT
// keeps.  window_scale and height (logical units) are the pop-up's own.
struct PopupSpot {
  double left = 0, top = 0;
  TrayPlacement placement;
};
PopupSpot place_tray_popup(const TrayEvent& icon, double window_scale, double height,
                           const std::vector<MonitorArea>& monitors);

// Whether closing the main window should end the program: there is a tray
// icon and no tray host to show it, or a host that never listed the item.
bool main_window_close_quits(App& app);

// Deletes the tray's picture folder (at exit).
void remove_tray_files(App& app);
// Deletes the picture folders that killed runs left (at start, once the
// single-instance guard holds); how many.  parent empty: the usual place.
int remove_stale_tray_files(const std::filesystem::path& parent = {});

}  // namespace kavro
