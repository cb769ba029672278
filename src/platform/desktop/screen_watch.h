#pragma once
// Hears the screen change under a window: monitors added, removed or
// resized (a new resolution, or a new layout of the same total size), and
// the work area that panels and docks leave free; reads the primary monitor
// from the X server.  Main thread only.  Kept apart from the other window code: the X11
// headers it needs define names (Status, None, Bool) that other code uses.
#include <functional>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace kavro {

// Calls `changed` on the main thread once the screen may have changed under
// `widget`, for as long as the widget lives.  Changes that come together (a
// new resolution changes the monitors and the work area one after the
// other) give one call, from the main loop, after them.
void watch_screen(GtkWidget* widget, std::function<void()> changed);

// An area of the screen in physical pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// The primary monitor as the X server has it now (the first one when none
// is marked primary), with the work area the window manager announces, if
// any: the monitor's own where the desktop says which monitor each panel
// stands on (a window manager's list of work areas per monitor, or the
// panels' claims on the screen's edges, work_area.h), else the one of the
// whole screen.  The toolkit keeps its own list and misses a new layout of monitors
// over a screen of the same size (the server announces that with a
// ConfigureNotify of the root window alone), so this asks the server.  None
// when the display is not an X server with RandR 1.5 or has no monitor.
struct ServerMonitor {
  ScreenArea monitor;
  std::optional<ScreenArea> work_area;
};
std::optional<ServerMonitor> read_primary_monitor();

}  // namespace kavro
