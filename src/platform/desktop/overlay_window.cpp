#include "platform/desktop/overlay_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "platform/desktop/frame_watch.h"
#include "platform/desktop/layer_shell.h"
#include "platform/desktop/screen_watch.h"
#include "platform/desktop/web_window.h"

namespace kavro {

Result<std::optional<MonitorGeometry>> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  // The server's own list where there is one: the toolkit's can lag behind.
  if (auto server = read_primary_monitor()) {
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    if (scale <= 0) return fail("the screen reports no scale factor");
    const ScreenArea& m = server->monitor;
    MonitorGeometry g;
    g.x = m.x;
    g.y = m.y;
    g.width = m.width;
    g.height = m.height;
    // As the toolkit has it: the part of the work area on this monitor, or
    // all of the monitor when the two do not meet.
    g.work_x = g.x;
    g.work_y = g.y;
    g.work_width = g.width;
    g.work_height = g.height;
    if (const auto& work = server->work_area) {
      const int left = std::max(m.x, work->x), top = std::max(m.y, work->y);
      const int right = std::min(m.x + m.width, work->x + work->width);
      const int bottom = std::min(m.y + m.height, work->y + work->height);
      if (right > left && bottom > top) {
        g.work_x = left;
        g.work_y = top;
        g.work_width = right - left;
        g.work_height = bottom - top;
      }
    }
    g.scale = scale;
    return std::optional<MonitorGeometry>(g);
  }
  // Wayland has no primary monitor: the first one stands in for it.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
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

namespace {

struct OriginWatch {
  std::function<void(int, int)> moved;
};

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* watch = static_cast<OriginWatch*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return FALSE;
  // The event's own position is relative to a frame the window manager
  // may have put around the window; the origin is on the root window.
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  watch->moved(x, y);
  return FALSE;
}

}  // namespace

void watch_origin(WebWindow& window, std::function<void(int x, int y)> moved) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland window never learns where it stands: its origin reads (0, 0)
  // wherever the compositor put it, which is no news of a move.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return;
#endif
  auto* watch = new OriginWatch{std::move(moved)};
  g_signal_connect_data(
      widget, "configure-event", G_CALLBACK(on_configure), watch,
      [](gpointer data, GClosure*) { delete static_cast<OriginWatch*>(data); }, static_cast<GConnectFlags>(0));
  // Read again once mapped, and whenever a frame around the window moves:
  // a window manager may move its frame without telling the window.
  watch_frame(widget, [widget, report = watch->moved] {
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk_window, &x, &y);
      report(x, y);
    }
  });
}

void set_mouse_area(WebWindow& window, const std::optional<WindowBox>& area) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
  // An empty input shape: the window receives no pointer event at all.
  cairo_region_t* shape = cairo_region_create();
  if (area && area->width > 0 && area->height > 0) {
    const cairo_rectangle_int_t box{area->x, area->y, area->width, area->height};
    cairo_region_union_rectangle(shape, &box);
  }
  gtk_widget_input_shape_combine_region(widget, shape);
  cairo_region_destroy(shape);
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

namespace {

// The snapshots of one window's page and what is left to draw from them.
// The page's view can cover only a part of the window: it is moved over
// the window as the page asks, and each snapshot is drawn where the view
// was when it was asked for.  Owned by the window's widget; the snapshot
// under way holds it too.
class SnapshotDrawing {
 public:
  SnapshotDrawing(GtkWidget* window, GtkWidget* holder, WebKitWebView* view, WindowBox area)
      : window_(window), holder_(holder), view_(view), area_(area), cancel_(g_cancellable_new()) {}
  ~SnapshotDrawing() {
    if (shown_ != nullptr) cairo_surface_destroy(shown_);
    cairo_region_destroy(changed_);
    cairo_region_destroy(changed_before_);
    cairo_region_destroy(pending_);
    cairo_region_destroy(requested_);
    cairo_region_destroy(stale_);
    g_object_unref(cancel_);
  }
  SnapshotDrawing(const SnapshotDrawing&) = delete;
  SnapshotDrawing& operator=(const SnapshotDrawing&) = delete;

  static void install(GtkWidget* window, GtkWidget* holder, WebKitWebView* view, WindowBox area);
  static SnapshotDrawing* of(GtkWidget* window);

  void move_view(const WindowBox& area);
  void view_moved();

 private:
  static constexpr const char* kKey = "kavro-snapshot-drawing";
  using Handle = std::shared_ptr<SnapshotDrawing>;

  static void on_realize(GtkWidget* window, gpointer handle);
  static void on_invalidate(GdkWindow* window, cairo_region_t* region);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer handle);
  static gboolean on_settle(gpointer handle);

  // How long an area goes without a repaint before it is drawn once more.
  static constexpr guint kSettleMs = 200;

  void request(const Handle& self);
  void changed(const Handle& self, const cairo_region_t* region);
  void redraw(const cairo_region_t* region);
  Handle handle() const;

  GtkWidget* window_;
  GtkWidget* holder_;  // places the view inside the window
  WebKitWebView* view_;
  WindowBox area_;  // where the view is
  GCancellable* cancel_;
  cairo_surface_t* shown_ = nullptr;                        // the latest snapshot
  WindowBox shown_at_;                                      // where it is drawn
  cairo_region_t* pending_ = cairo_region_create();         // changed since the last request
  cairo_region_t* requested_ = cairo_region_create();       // changed before the one under way
  cairo_region_t* changed_ = cairo_region_create();         // repainted in this settling round
  cairo_region_t* changed_before_ = cairo_region_create();  // repainted in the round before
  cairo_region_t* stale_ = cairo_region_create();           // drawn from a view since moved away
  guint settle_timer_ = 0;
  unsigned place_ = 0;            // counts the view's moves
  unsigned requested_place_ = 0;  // the move the snapshot under way was asked in
  bool in_flight_ = false;
  bool moving_ = false;     // the page is still shifting its content to the view's new place
  bool redrawing_ = false;  // the invalidation is ours, not the page's
  bool failed_ = false;     // the last snapshot failed: the view draws itself meanwhile
  bool gone_ = false;       // the window is destroyed
};

void SnapshotDrawing::install(GtkWidget* window, GtkWidget* holder, WebKitWebView* view, WindowBox area) {
  auto* handle = new Handle(std::make_shared<SnapshotDrawing>(window, holder, view, area));
  SnapshotDrawing* self = handle->get();
  g_object_set_data_full(G_OBJECT(window), kKey, handle, [](gpointer h) { delete static_cast<Handle*>(h); });
  g_signal_connect(window, "realize", G_CALLBACK(&SnapshotDrawing::on_realize), handle);
  g_signal_connect(window, "draw", G_CALLBACK(&SnapshotDrawing::on_draw), self);
  g_signal_connect(window, "destroy", G_CALLBACK(&SnapshotDrawing::on_destroy), self);
  if (gtk_widget_get_realized(window)) on_realize(window, handle);
}

SnapshotDrawing* SnapshotDrawing::of(GtkWidget* window) {
  auto* handle = static_cast<Handle*>(g_object_get_data(G_OBJECT(window), kKey));
  return handle != nullptr && !(*handle)->gone_ ? handle->get() : nullptr;
}

SnapshotDrawing::Handle SnapshotDrawing::handle() const {
  return *static_cast<Handle*>(g_object_get_data(G_OBJECT(window_), kKey));
}

void SnapshotDrawing::on_realize(GtkWidget* window, gpointer handle) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  // Called for every area invalidated in the window or in its children,
  // the web view's repaints among them.  The toolkit's window goes before
  // the widget, so it only points at what the widget owns.
  g_object_set_data(G_OBJECT(gdk_window), kKey, handle);
  gdk_window_set_invalidate_handler(gdk_window, &SnapshotDrawing::on_invalidate);
}

void SnapshotDrawing::on_invalidate(GdkWindow* window, cairo_region_t* region) {
  auto* handle = static_cast<Handle*>(g_object_get_data(G_OBJECT(window), kKey));
  if (handle == nullptr) return;
  SnapshotDrawing& self = **handle;
  if (self.redrawing_ || self.gone_) return;
  cairo_region_union(self.pending_, region);
  self.changed(*handle, region);
  if (!self.in_flight_) self.request(*handle);
}

// The snapshot taken right after a repaint can still hold an area as it was
// a moment before (a fading bubble at its last step), and once an area stops
// changing the page repaints nothing there: that step would stay on screen.
// So an area is snapshotted once more after a whole round without repaints.
void SnapshotDrawing::changed(const Handle& self, const cairo_region_t* region) {
  cairo_region_union(changed_, region);
  if (settle_timer_ != 0) return;
  settle_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleMs, &SnapshotDrawing::on_settle, new Handle(self),
                                     [](gpointer h) { delete static_cast<Handle*>(h); });
}

gboolean SnapshotDrawing::on_settle(gpointer handle_ptr) {
  const Handle& handle = *static_cast<Handle*>(handle_ptr);
  SnapshotDrawing& self = *handle;
  if (self.gone_) return G_SOURCE_REMOVE;
  // Repainted in the round before and not since: quiet now.
  cairo_region_subtract(self.changed_before_, self.changed_);
  cairo_region_union(self.pending_, self.changed_before_);
  std::swap(self.changed_before_, self.changed_);
  cairo_region_subtract(self.changed_, self.changed_);
  if (!self.in_flight_) self.request(handle);
  if (!cairo_region_is_empty(self.changed_before_)) return G_SOURCE_CONTINUE;
  self.settle_timer_ = 0;  // nothing changed this round: stops until the next repaint
  return G_SOURCE_REMOVE;
}

void SnapshotDrawing::request(const Handle& self) {
  // While the page moves its content the view's pixels belong to neither
  // place; the window keeps what it shows until the page is done.
  if (moving_ || cairo_region_is_empty(pending_)) return;
  cairo_region_union(requested_, pending_);
  cairo_region_subtract(pending_, pending_);
  in_flight_ = true;
  requested_place_ = place_;
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               cancel_, &SnapshotDrawing::on_snapshot, new Handle(self));
}

void SnapshotDrawing::on_snapshot(GObject* view, GAsyncResult* result, gpointer handle_ptr) {
  std::unique_ptr<Handle> handle(static_cast<Handle*>(handle_ptr));
  SnapshotDrawing& self = **handle;
  cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (self.gone_) {
    if (snapshot != nullptr) cairo_surface_destroy(snapshot);
    return;
  }
  self.in_flight_ = false;
  if (self.moving_ || self.requested_place_ != self.place_) {
    // Asked for before the view moved: its content may sit at either place.
    if (snapshot != nullptr) cairo_surface_destroy(snapshot);
    cairo_region_union(self.pending_, self.requested_);
    cairo_region_subtract(self.requested_, self.requested_);
    self.request(*handle);
    return;
  }
  if (self.shown_ != nullptr) cairo_surface_destroy(self.shown_);
  self.shown_ = snapshot;
  if (snapshot != nullptr) {
    // It comes in the view's device pixels; drawn in its logical ones.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    cairo_surface_set_device_scale(snapshot, scale, scale);
    self.shown_at_ = self.area_;
  }
  cairo_region_union(self.requested_, self.stale_);
  cairo_region_subtract(self.stale_, self.stale_);
  if (snapshot == nullptr) {
    // Better a page with old pixels left in it than none.
    self.failed_ = true;
    self.redraw(self.requested_);
    // Tried again once the area is quiet.
    self.changed(*handle, self.requested_);
  } else if (std::exchange(self.failed_, false)) {
    // The view drew itself meanwhile, trail and all.
    self.redraw(nullptr);
  } else {
    self.redraw(self.requested_);
  }
  cairo_region_subtract(self.requested_, self.requested_);
  self.request(*handle);
}

void SnapshotDrawing::move_view(const WindowBox& area) {
  moving_ = true;
  ++place_;
  if (area == area_) return;
  const cairo_rectangle_int_t before{shown_at_.x, shown_at_.y, shown_at_.width, shown_at_.height};
  cairo_region_union_rectangle(stale_, &before);
  area_ = area;
  GtkWidget* view = GTK_WIDGET(view_);
  gtk_fixed_move(GTK_FIXED(holder_), view, area.x, area.y);
  gtk_widget_set_size_request(view, area.width, area.height);
}

void SnapshotDrawing::view_moved() {
  if (!moving_) return;
  moving_ = false;
  // All of it anew, from the page as it is now.
  const cairo_rectangle_int_t now{area_.x, area_.y, area_.width, area_.height};
  cairo_region_union_rectangle(pending_, &now);
  if (!in_flight_) request(handle());
}

void SnapshotDrawing::redraw(const cairo_region_t* region) {
  redrawing_ = true;
  if (region != nullptr) gtk_widget_queue_draw_region(window_, region);
  else gtk_widget_queue_draw(window_);
  redrawing_ = false;
}

gboolean SnapshotDrawing::on_draw(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<SnapshotDrawing*>(self_ptr);
  if (self->shown_ == nullptr) return FALSE;  // the window and its view draw as usual
  cairo_save(cr);
  // Replaces what the window held; transparent beside the view.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->shown_, self->shown_at_.x, self->shown_at_.y);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;  // the view's own copy is not drawn
}

void SnapshotDrawing::on_destroy(GtkWidget* widget, gpointer self_ptr) {
  auto* self = static_cast<SnapshotDrawing*>(self_ptr);
  self->gone_ = true;
  g_cancellable_cancel(self->cancel_);
  if (self->settle_timer_ != 0) g_source_remove(std::exchange(self->settle_timer_, 0));
  g_signal_handlers_disconnect_by_data(widget, self_ptr);
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
    gdk_window_set_invalidate_handler(gdk_window, nullptr);
    g_object_set_data(G_OBJECT(gdk_window), kKey, nullptr);
  }
}

// Holds the page's view at any place and size, without asking the window
// for room: the window keeps the monitor's size, and may shrink with it,
// wherever the view stands (a plain GtkFixed would keep it as large as the
// view's far corner).
struct ViewHolder {
  GtkFixed parent;
};
struct ViewHolderClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(ViewHolder, view_holder, GTK_TYPE_FIXED)

void no_room(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }

void view_holder_class_init(ViewHolderClass* holder_class) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(holder_class);
  widget_class->get_preferred_width = no_room;
  widget_class->get_preferred_height = no_room;
}

void view_holder_init(ViewHolder*) {}

}  // namespace

void draw_page_in_software(WebWindow& window) {
  GtkWidget* widget = window.widget();
  WebKitWebView* view = window.view();
  if (widget == nullptr || view == nullptr) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The view goes into a holder that lets it take any place and size.
  GtkWidget* page = GTK_WIDGET(view);
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  g_object_ref(page);
  gtk_container_remove(GTK_CONTAINER(widget), page);
  GtkWidget* holder = GTK_WIDGET(g_object_new(view_holder_get_type(), nullptr));
  gtk_fixed_put(GTK_FIXED(holder), page, 0, 0);
  gtk_widget_set_size_request(page, width, height);
  g_object_unref(page);
  gtk_container_add(GTK_CONTAINER(widget), holder);
  gtk_widget_show(holder);
  SnapshotDrawing::install(widget, holder, view, {0, 0, width, height});
}

void move_page_view(WebWindow& window, const WindowBox& area) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
  if (SnapshotDrawing* drawing = SnapshotDrawing::of(widget)) drawing->move_view(area);
}

void page_view_moved(WebWindow& window) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return;
  if (SnapshotDrawing* drawing = SnapshotDrawing::of(widget)) drawing->view_moved();
}

namespace {

struct SizeWatch {
  std::function<void(int, int)> sized;
  int width = 0, height = 0;
};

void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* watch = static_cast<SizeWatch*>(data);
  if (allocation->width == watch->width && allocation->height == watch->height) return;
  watch->width = allocation->width;
  watch->height = allocation->height;
  watch->sized(allocation->width, allocation->height);
}

}  // namespace

bool fit_work_area(WebWindow& window, std::function<void(int width, int height)> sized) {
  GtkWidget* widget = window.widget();
  if (widget == nullptr) return false;
#ifdef GDK_WINDOWING_WAYLAND
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return false;
  GtkWindow* w = GTK_WINDOW(widget);
  // A fixed size would hold the window at the monitor's size whatever the
  // compositor asks; the view's holder asks for no room of its own.
  gtk_window_set_geometry_hints(w, nullptr, nullptr, static_cast<GdkWindowHints>(0));
  // Where the compositor offers layer surfaces, one over the output less
  // its panels; elsewhere a maximized window takes the work area (weston,
  // mutter).  Asked before the window is first shown, the compositor's
  // first answer already has the work area's size: the window never shows
  // at another.
  if (!make_layer_surface(w, "kavro-overlay")) gtk_window_maximize(w);
  auto* watch = new SizeWatch{std::move(sized)};
  g_signal_connect_data(
      widget, "size-allocate", G_CALLBACK(on_size_allocate), watch,
      [](gpointer data, GClosure*) { delete static_cast<SizeWatch*>(data); }, static_cast<GConnectFlags>(0));
  return true;
#else
  (void)sized;
  return false;
#endif
}

}  // namespace kavro
