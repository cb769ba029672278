#include "platform/desktop/frame_watch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <utility>
#include <vector>

namespace kavro {
namespace {

#ifdef GDK_WINDOWING_X11
// Frames within frames deeper than this are not followed.
constexpr int kMaxDepth = 8;

// One widget's watch.  Owned by the widget; the filter on the display's
// events goes when it goes.
class FrameWatch {
 public:
  FrameWatch(GtkWidget* widget, std::function<void()> moved) : widget_(widget), moved_(std::move(moved)) {
    display_ = GDK_DISPLAY(g_object_ref(gtk_widget_get_display(widget)));
    gdk_window_add_filter(nullptr, &FrameWatch::on_event, this);
    g_signal_connect_swapped(widget, "map-event", G_CALLBACK(&FrameWatch::on_map), this);
  }
  ~FrameWatch() {
    if (idle_ != 0) g_source_remove(idle_);
    gdk_window_remove_filter(nullptr, &FrameWatch::on_event, this);
    g_signal_handlers_disconnect_by_data(widget_, this);
    g_object_unref(display_);
  }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

 private:
  static gboolean on_map(FrameWatch* self) {
    self->follow();
    self->report();
    return FALSE;
  }

  Window own() const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    return window != nullptr ? gdk_x11_window_get_xid(window) : 0;
  }

  // Asks for the structure events of each window around the widget's, up
  // to the root window: the frames a window manager put it into.  Events
  // of windows this program does not own reach only the filter.
  void follow() {
    Window window = own();
    if (window == 0) return;
    Display* x = gdk_x11_display_get_xdisplay(display_);
    std::vector<Window> around;
    gdk_x11_display_error_trap_push(display_);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == 0 || parent == root) break;
      around.push_back(parent);
      window = parent;
    }
    for (const Window frame : around) {
      if (std::find(frames_.begin(), frames_.end(), frame) == frames_.end()) {
        XSelectInput(x, frame, StructureNotifyMask);
      }
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
    frames_ = std::move(around);
  }

  static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<FrameWatch*>(self_ptr);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->xany.display != gdk_x11_display_get_xdisplay(self->display_)) return GDK_FILTER_CONTINUE;
    if (event->type == ReparentNotify && event->xreparent.window == self->own() && self->own() != 0) {
      self->follow();
      self->report();
    } else if (event->type == ConfigureNotify) {
      const Window moved = event->xconfigure.window;
      if (std::find(self->frames_.begin(), self->frames_.end(), moved) != self->frames_.end()) self->report();
    } else if (event->type == DestroyNotify) {
      std::erase(self->frames_, event->xdestroywindow.window);
    }
    return GDK_FILTER_CONTINUE;
  }

  void report() {
    if (idle_ != 0) return;
    // After the toolkit has handled the events that came with it.
    idle_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &FrameWatch::on_idle, this, nullptr);
  }
  static gboolean on_idle(gpointer self_ptr) {
    auto* self = static_cast<FrameWatch*>(self_ptr);
    self->idle_ = 0;
    // The call may end the widget, and this watch with it.
    auto moved = self->moved_;
    moved();
    return G_SOURCE_REMOVE;
  }

  GtkWidget* widget_;
  std::function<void()> moved_;
  GdkDisplay* display_ = nullptr;
  std::vector<Window> frames_;
  guint idle_ = 0;
};
#endif

}  // namespace

void watch_frame(GtkWidget* widget, std::function<void()> moved) {
#ifdef GDK_WINDOWING_X11
  if (widget == nullptr || !moved || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) return;
  static constexpr const char* kKey = "kavro-frame-watch";
  g_object_set_data_full(G_OBJECT(widget), kKey, new FrameWatch(widget, std::move(moved)),
                         [](gpointer watch) { delete static_cast<FrameWatch*>(watch); });
  // Ends with the window, not when its last reference goes.
  g_signal_connect(widget, "destroy",
                   G_CALLBACK(+[](GtkWidget* gone, gpointer) { g_object_set_data(G_OBJECT(gone), kKey, nullptr); }),
                   nullptr);
#else
  (void)widget;
  (void)moved;
#endif
}

}  // namespace kavro
