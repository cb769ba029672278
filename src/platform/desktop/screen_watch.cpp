#include "platform/desktop/screen_watch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#endif

#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/work_area.h"

namespace kavro {
namespace {

#ifdef GDK_WINDOWING_X11
// The window manager's list of work areas, one per monitor, on the current
// desktop.
Atom listed_work_areas(GdkDisplay* display) {
  const guint32 desktop = gdk_x11_screen_get_current_desktop(gdk_display_get_default_screen(display));
  return gdk_x11_get_xatom_by_name_for_display(display, ("_GTK_WORKAREAS_D" + std::to_string(desktop)).c_str());
}
#endif

// One widget's watch.  Owned by the widget; the signals of the display and
// the screen, and the filter on the root window, go when it goes.
class ScreenWatch {
 public:
  ScreenWatch(GtkWidget* widget, std::function<void()> changed) : changed_(std::move(changed)) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    screen_ = GDK_SCREEN(g_object_ref(screen));
    display_ = GDK_DISPLAY(g_object_ref(gdk_screen_get_display(screen)));
    g_signal_connect_swapped(screen_, "size-changed", G_CALLBACK(&ScreenWatch::on_change), this);
    g_signal_connect_swapped(screen_, "monitors-changed", G_CALLBACK(&ScreenWatch::on_change), this);
    g_signal_connect_swapped(display_, "monitor-added", G_CALLBACK(&ScreenWatch::on_change), this);
    g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(&ScreenWatch::on_change), this);
#ifdef GDK_WINDOWING_X11
    // A window manager announces the work area on the root window
    // (_NET_WORKAREA, and one per monitor in _GTK_WORKAREAS_D<desktop>
    // where it lists them); the toolkit reads it when asked but tells no
    // one when it changes.
    if (GDK_IS_X11_DISPLAY(display_)) {
      root_ = GDK_WINDOW(g_object_ref(gdk_screen_get_root_window(screen_)));
      work_area_ = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_WORKAREA");
      // The structure events keep the toolkit's own selection on the root
      // window (a root window's events are only those asked for here).
      gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK |
                                                             GDK_STRUCTURE_MASK));
      gdk_window_add_filter(root_, &ScreenWatch::on_root_event, this);
    }
#endif
  }
  ~ScreenWatch() {
    if (idle_ != 0) g_source_remove(idle_);
    g_signal_handlers_disconnect_by_data(screen_, this);
    g_signal_handlers_disconnect_by_data(display_, this);
    if (root_ != nullptr) {
      gdk_window_remove_filter(root_, &ScreenWatch::on_root_event, this);
      g_object_unref(root_);
    }
    g_object_unref(screen_);
    g_object_unref(display_);
  }
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

 private:
  static void on_change(ScreenWatch* self) {
    if (self->idle_ != 0) return;
    // After the toolkit's own handlers of the same change, and after the
    // changes that come with it.
    self->idle_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &ScreenWatch::on_idle, self, nullptr);
  }
  static gboolean on_idle(gpointer self_ptr) {
    auto* self = static_cast<ScreenWatch*>(self_ptr);
    self->idle_ = 0;
    // The call may end the widget, and this watch with it.
    auto changed = self->changed_;
    changed();
    return G_SOURCE_REMOVE;
  }
#ifdef GDK_WINDOWING_X11
  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<ScreenWatch*>(self_ptr);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == PropertyNotify &&
        (event->xproperty.atom == self->work_area_ || event->xproperty.atom == listed_work_areas(self->display_))) {
      on_change(self);
    }
    // A new set of monitors over a screen of the same size comes as this
    // alone, without the RandR events the toolkit follows.
    if (event->type == ConfigureNotify && event->xconfigure.window == gdk_x11_window_get_xid(self->root_)) {
      on_change(self);
    }
    return GDK_FILTER_CONTINUE;
  }
  Atom work_area_ = 0;
#endif

  std::function<void()> changed_;
  GdkScreen* screen_ = nullptr;
  GdkDisplay* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  guint idle_ = 0;
};

#ifdef GDK_WINDOWING_X11
// At most this many values of a property set by another program are read.
constexpr long kMaxValues = 4096;
// At most this many of the window manager's clients are asked for their
// claims on the screen's edges.
constexpr long kMaxClients = 1024;

// A property of 32-bit values of the given type (at most `limit` of them),
// or none when the window or the property is missing or of another kind.
std::optional<std::vector<long>> read_values(Display* x, Window window, Atom property, Atom type, long limit) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x, window, property, 0, limit, False, type, &actual, &format, &count, &after,
                                        &data);
  std::optional<std::vector<long>> values;
  if (status == Success && data != nullptr && actual == type && format == 32) {
    // Format 32 comes as longs.
    const auto* first = reinterpret_cast<const long*>(data);
    values.emplace(first, first + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// What the panels among the window manager's clients claim of the screen's
// edges; none when the window manager lists no clients, or none of them
// claims anything.
std::optional<std::vector<EdgeClaim>> read_edge_claims(GdkDisplay* display, Display* x, Window root, int width,
                                                       int height) {
  const auto clients = read_values(x, root, gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST"),
                                   XA_WINDOW, kMaxClients);
  if (!clients) return std::nullopt;
  const Atom partial = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT_PARTIAL");
  const Atom whole = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT");
  std::vector<EdgeClaim> claims;
  bool claimed = false;
  for (const long client : *clients) {
    // A client may be gone by now: its reads fail and it claims nothing.
    const auto window = static_cast<Window>(client);
    auto values = read_values(x, window, partial, XA_CARDINAL, 12);
    if (!values || values->empty()) values = read_values(x, window, whole, XA_CARDINAL, 4);
    if (!values || values->empty()) continue;
    claimed = true;
    if (auto claim = edge_claim(*values, width, height)) claims.push_back(*claim);
  }
  if (!claimed) return std::nullopt;
  return claims;
}

// The window manager's work area on the current desktop for `monitor`:
// its own entry where the window manager lists one per monitor, else the
// monitor less the edges its panels claim, else the one work area of the
// whole screen (four numbers per desktop on the root window).
std::optional<ScreenArea> read_work_area(GdkDisplay* display, Display* x, Window root, const ScreenArea& monitor) {
  const guint32 desktop = gdk_x11_screen_get_current_desktop(gdk_display_get_default_screen(display));
  std::optional<ScreenArea> area;
  gdk_x11_display_error_trap_push(display);
  if (auto values = read_values(x, root, listed_work_areas(display), XA_CARDINAL, kMaxValues)) {
    area = listed_work_area(monitor, *values);
  }
  Window unused_root = 0;
  int unused_x = 0, unused_y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!area && XGetGeometry(x, root, &unused_root, &unused_x, &unused_y, &width, &height, &border, &depth) != 0) {
    if (auto claims = read_edge_claims(display, x, root, static_cast<int>(width), static_cast<int>(height))) {
      area = work_area_of(monitor, static_cast<int>(width), static_cast<int>(height), *claims);
    }
  }
  if (!area) {
    const auto values = read_values(x, root, gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA"),
                                    XA_CARDINAL, kMaxValues);
    const unsigned long first = static_cast<unsigned long>(desktop) * 4;
    if (values && first + 4 <= values->size()) {
      const auto& v = *values;
      area = ScreenArea{static_cast<int>(v[first]), static_cast<int>(v[first + 1]), static_cast<int>(v[first + 2]),
                        static_cast<int>(v[first + 3])};
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return area;
}
#endif

}  // namespace

std::optional<ServerMonitor> read_primary_monitor() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      (major == 1 && minor < 5)) {
    return std::nullopt;
  }
  const Window root = gdk_x11_get_default_root_xwindow();
  int count = 0;
  gdk_x11_display_error_trap_push(display);
  XRRMonitorInfo* monitors = XRRGetMonitors(x, root, True, &count);
  if (gdk_x11_display_error_trap_pop(display) != 0 || monitors == nullptr || count <= 0) {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return std::nullopt;
  }
  const XRRMonitorInfo* chosen = &monitors[0];
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) chosen = &monitors[i];
  }
  const ScreenArea monitor{chosen->x, chosen->y, chosen->width, chosen->height};
  XRRFreeMonitors(monitors);
  return ServerMonitor{monitor, read_work_area(display, x, root, monitor)};
#else
  return std::nullopt;
#endif
}

void watch_screen(GtkWidget* widget, std::function<void()> changed) {
  if (widget == nullptr || !changed) return;
  static constexpr const char* kKey = "kavro-screen-watch";
  g_object_set_data_full(G_OBJECT(widget), kKey, new ScreenWatch(widget, std::move(changed)),
                         [](gpointer watch) { delete static_cast<ScreenWatch*>(watch); });
  // Ends with the window, not when its last reference goes.
  g_signal_connect(widget, "destroy",
                   G_CALLBACK(+[](GtkWidget* gone, gpointer) { g_object_set_data(G_OBJECT(gone), kKey, nullptr); }),
                   nullptr);
}

}  // namespace kavro
