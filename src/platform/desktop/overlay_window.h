#pragma once
// What a window drawn over the whole desktop needs of the toolkit beyond an
// ordinary window: the primary monitor with its work area, a place on every
// workspace without ever taking the keyboard focus, an input shape that
// lets the mouse through to the windows below, and the pointer's position.
// Main thread only, like every window operation.
#include <functional>
#include <optional>

#include "platform/base/result.h"

namespace kavro {

class WebWindow;

// The primary monitor (the first one where none is marked primary, as
// under Wayland), in physical pixels.
struct MonitorGeometry {
  double x = 0, y = 0, width = 0, height = 0;
  // The part of the monitor that panels and docks leave free.
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  int scale = 1;
};

// None when the display has no monitor; fails when there is no display at
// all.
Result<std::optional<MonitorGeometry>> primary_monitor();

// Places the window at (x, y) logical pixels, puts it on every workspace,
// keeps the keyboard focus away from it and from its web view.  For a
// window not yet shown.
void make_overlay(WebWindow& window, int x, int y);

// Calls `moved` with the window's top-left corner on the screen (logical
// pixels, inside any frame) each time it is placed or resized: a window
// manager may put it elsewhere than asked.  Under Wayland, where a window
// does not learn its place, it is never called.
void watch_origin(WebWindow& window, std::function<void(int x, int y)> moved);

// An area of a window in its logical pixels.
struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBox&) const = default;
};

// The window takes the mouse inside `area` only and lets every other mouse
// event through to what lies below; none: it lets every one through.
void set_mouse_area(WebWindow& window, const std::optional<WindowBox>& area);

// The pointer and the window's top-left corner (inside any frame) on the
// screen, in physical pixels, with the window's scale factor.
struct PointerReading {
  double x = 0, y = 0;
  double window_x = 0, window_y = 0;
  int scale = 1;
};
// None when the pointer, the window's position or its scale cannot be read.
std::optional<PointerReading> read_pointer(WebWindow& window);

// Draws the window's see-through page without OpenGL, for a window as large
// as the screen whose page keeps animating: composited, every frame of it
// goes through the GL renderer over the whole window, which without a GPU is
// software rendering and keeps a processor core or more busy.  Here the page
// paints only what changed, in software, and the window shows it from fresh
// snapshots of the page, since the view's own software copy lays each
// repainted area over the old one and so keeps what has become transparent
// again (a moving figure would leave a trail).  Each area the page repaints
// is drawn again once its snapshot is in.  Call right after creating the
// window, before it is shown.  The view starts over the whole window.
void draw_page_in_software(WebWindow& window);

// For a window drawn as above, a view over a part of the window costs a
// snapshot of that part only.  Moving it takes two steps: move_page_view
// places the view at `area` (logical pixels) and keeps the window showing
// what it showed; the page then shifts its content by the view's new
// place, and page_view_moved draws from the view again.  Nothing for
// another window.
void move_page_view(WebWindow& window, const WindowBox& area);
void page_view_moved(WebWindow& window);

// Where a window learns neither its place nor the work area (Wayland):
// lets the compositor size the window to the work area, as it does a
// layer surface stretched over the output where it offers those, else a
// maximized window (without decorations there is no frame to show), and
// calls `sized` with the window's size, logical pixels, each time the
// compositor gives it another.  For a window not yet shown.  False, with
// nothing changed, where the window can be placed itself (X11).
bool fit_work_area(WebWindow& window, std::function<void(int width, int height)> sized);

}  // namespace kavro
