#include "platform/screen_watch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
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
      gdk_window_set_events(root_,
                            static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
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

}  // namespace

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
