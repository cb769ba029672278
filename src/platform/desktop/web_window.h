#pragma once
// One top-level window holding one web view that shows a page of the
// embedded assets.  Main thread only (checked in debug and sanitizer
// builds).  Operations on a window never throw; the ones that can fail say
// so.  Once the window is destroyed, by close() or by the toolkit, no
// signal of its window, view or page channel reaches this object again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/desktop/app_config.h"
#include "platform/base/page_restarts.h"
#include "platform/base/result.h"

typedef struct _GObject GObject;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GError GError;

namespace kavro {

class App;

struct WindowEvent {
  enum class Kind { CloseRequested, Focus, Resized, Moved, ScaleChanged, Destroyed };
  Kind kind;
  bool focused = false;  // for Focus
  // For CloseRequested: keep the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct Size {
  int width = 0;
  int height = 0;
};
struct Point {
  int x = 0;
  int y = 0;
};

class WebWindow {
 public:
  using EventHandler = std::function<void(WindowEvent&)>;

  // related: a view whose web process this one shares (none for the first).
  // The page is not loaded yet: see load_page.
  static Result<std::unique_ptr<WebWindow>> create(App& app, const WindowConfig& config, WebKitWebContext* context,
                                                   WebKitWebView* related);
  // Starts loading the window's page (again).
  void load_page();
  // Whether the page's web process ended and its next load is planned but
  // not started (it may be waiting for its pause).
  bool load_planned() const { return load_planned_; }
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return config_.label; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

  void show();
  void hide();
  void focus();  // raises and gives it the keyboard focus
  void unminimize();
  void close();  // destroys it
  bool is_visible() const;
  int scale_factor() const;

  // Logical pixels.
  Status set_size(int width, int height);
  void set_min_size(std::optional<Size> size);
  Size size() const;
  Point position() const;
  void move(int x, int y);
  // Physical pixels (divided by the scale factor).
  void move_physical(double x, double y);

  // Begins a window move with the pointer of the page's last button press.
  Status start_dragging();

  // One handler; replaces an earlier one.
  void on_event(EventHandler handler);

  // Runs a script in the page; no answer.
  void run_script(const std::string& script);
  std::string uri() const;
  // Whether the page now shown comes from the application's own scheme.
  bool shows_own_page() const;

 private:
  WebWindow(App& app, WindowConfig config);
  void dispatch(WindowEvent& event);
  void fix_size(int width, int height);
  // Disconnects every handler of this object and lets go of the objects
  // that carry them.
  void disconnect_all();

  static int on_delete(GtkWidget*, void*, void* self);
  static int on_focus_in(GtkWidget*, void*, void* self);
  static int on_focus_out(GtkWidget*, void*, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static int on_button_press(GtkWidget*, void* event, void* self);
  static int on_script_message(void* manager, void* value, void* reply, void* self);
  static int on_decide_policy(WebKitWebView*, void* decision, int type, void* self);
  static int on_context_menu(WebKitWebView*, void* menu, void* event, void* hit, void* self);
  static void on_load_changed(WebKitWebView*, int event, void* self);
  static int on_load_failed(WebKitWebView*, int event, const char* uri, GError* error, void* self);
  static void on_web_process_terminated(WebKitWebView*, int reason, void* self);

  App& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Held (referenced) from creation until disconnect_all, so the handlers
  // can be disconnected even while the toolkit tears the window down.
  GObject* signal_window_ = nullptr;
  GObject* signal_view_ = nullptr;
  WebKitUserContentManager* signal_ucm_ = nullptr;
  EventHandler handler_;
  std::optional<Size> min_size_;
  // The page's last button press, for a window drag.
  struct Press {
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    unsigned time = 0;
  };
  std::optional<Press> last_press_;
  // When the page is loaded again after its web process ended; the ends
  // counted, so that a load planned before the latest end is dropped.
  PageRestarts restarts_;
  std::uint64_t page_ends_ = 0;
  bool load_planned_ = false;
};

// The scheme under which the embedded pages are served.
inline constexpr const char* kAppScheme = "kavro";
// "kavro://localhost/<page>"
std::string app_page_url(std::string_view page);

}  // namespace kavro
