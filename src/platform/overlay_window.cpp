#include "platform/overlay_window.h"

#include <gtk/gtk.h>

#include "platform/web_window.h"

namespace kavro {

Result<std::optional<MonitorGeometry>> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::optional<MonitorGeometry>();
  // GTK 3 hands out monitor geometry in logical pixels and whole scales.
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale <= 0) return fail("the monitor reports no scale factor");
  const double s = scale;
  MonitorGeometry g;
  g.x = area.x * s;
  g.y = area.y * s;
  g.width = area.width * s;
  g.height = area.height * s;
  g.work_x = work.x * s;
  g.work_y = work.y * s;
  g.work_width = work.width * s;
  g.work_height = work.height * s;
  g.scale = scale;
  return std::optional<MonitorGeometry>(g);
}

void make_overlay(WebWindow& window, int x, int y) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_window_move(w, x, y);
  gtk_window_stick(w);
  gtk_window_set_accept_focus(w, FALSE);
  if (GtkWidget* view = GTK_WIDGET(window.view())) gtk_widget_set_can_focus(view, FALSE);
}

void set_mouse_pass_through(WebWindow& window, bool pass) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
  if (pass) {
    // An empty input shape: the window receives no pointer event at all.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

std::optional<PointerReading> read_pointer(WebWindow& window) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  const int scale = gdk_window_get_scale_factor(gdk_window);
  if (scale <= 0) return std::nullopt;
  double px = 0, py = 0;
  gdk_device_get_position_double(pointer, nullptr, &px, &py);
  int wx = 0, wy = 0;
  gdk_window_get_origin(gdk_window, &wx, &wy);
  // GTK 3 gives both in logical pixels.
  return PointerReading{px * scale, py * scale, static_cast<double>(wx) * scale, static_cast<double>(wy) * scale,
                        scale};
}

}  // namespace kavro
