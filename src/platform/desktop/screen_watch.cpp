#include "platform/desktop/screen_watch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#endif

#include <utility>

namespace kavro {
namespace {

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
    // (_NET_WORKAREA); the toolkit reads it when asked but tells no one
    // when it changes.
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
    if (event->type == PropertyNotify && event->xproperty.atom == self->work_area_) on_change(self);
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
// The window manager's work area on the current desktop: four numbers per
// desktop on the root window.
std::optional<ScreenArea> read_work_area(GdkDisplay* display, Display* x, Window root) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(x, root, gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA"), 0,
                                        G_MAXLONG, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || status != Success;
  std::optional<ScreenArea> area;
  if (!failed && data != nullptr && type == XA_CARDINAL && format == 32) {
    const guint32 desktop = gdk_x11_screen_get_current_desktop(gdk_display_get_default_screen(display));
    const unsigned long first = static_cast<unsigned long>(desktop) * 4;
    // Format 32 comes as longs.
    const auto* values = reinterpret_cast<const long*>(data);
    if (first + 4 <= count) {
      area = ScreenArea{static_cast<int>(values[first]), static_cast<int>(values[first + 1]),
                        static_cast<int>(values[first + 2]), static_cast<int>(values[first + 3])};
    }
  }
  if (data != nullptr) XFree(data);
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
  ServerMonitor found{{chosen->x, chosen->y, chosen->width, chosen->height}, read_work_area(display, x, root)};
  XRRFreeMonitors(monitors);
  return found;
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
