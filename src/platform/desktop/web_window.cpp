#include "platform/desktop/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/channel_script.h"
#include "platform/base/json_parse.h"
#include "platform/base/log_targets.h"
#include "platform/desktop/page_drawing.h"
#include "platform/base/utf8_text.h"
#include "platform/base/whole_number.h"

namespace kavro {
namespace {

std::string scheme_of(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = uri.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

int to_logical(double physical, int scale) { return truncate_to_int(physical / (scale > 0 ? scale : 1)); }

void add_user_script(WebKitUserContentManager* ucm, const std::string& source) {
  static const gchar* const allow[] = {"kavro://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::string app_page_url(std::string_view page) {
  std::string url = std::string(kAppScheme) + "://localhost/";
  if (page.starts_with('/')) page.remove_prefix(1);
  url += page;
  return url;
}

WebWindow::WebWindow(App& app, WindowConfig config)
    : app_(app), config_(std::move(config)), restarts_(app.context().page_restarts) {}

WebWindow::~WebWindow() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  // First the handlers, so destroying the window calls none of them.
  disconnect_all();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void WebWindow::disconnect_all() {
  if (signal_ucm_ != nullptr) {
    g_signal_handlers_disconnect_by_data(signal_ucm_, this);
    g_object_unref(signal_ucm_);
    signal_ucm_ = nullptr;
  }
  for (GObject** object : {&signal_view_, &signal_window_}) {
    if (*object == nullptr) continue;
    g_signal_handlers_disconnect_by_data(*object, this);
    g_object_unref(*object);
    *object = nullptr;
  }
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(App& app, const WindowConfig& config, WebKitWebContext* context,
                                                     WebKitWebView* related) {
  KAVRO_MAIN_THREAD_ONLY(app);
  std::unique_ptr<WebWindow> self(new WebWindow(app, config));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("could not create the window " + config.label);
  self->window_ = window;
  self->signal_window_ = G_OBJECT(g_object_ref(window));
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  // A window the user may not resize keeps min = max = its size, so code
  // can still resize it.
  if (!config.resizable) self->fix_size(config.width, config.height);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  gtk_window_set_focus_on_map(w, config.focus);
  gtk_window_set_role(w, config.label.c_str());
  if (config.min_width || config.min_height) {
    self->set_min_size(Size{config.min_width.value_or(0), config.min_height.value_or(0)});
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_user_script(ucm, channel_script());
  for (const auto& script : app.page_scripts()) add_user_script(ucm, script);
  for (const auto& script : config.scripts) add_user_script(ucm, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannelHandler, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::kavro", G_CALLBACK(&WebWindow::on_script_message),
                   self.get());
  self->signal_ucm_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // An opaque page is drawn in software where the machine's OpenGL is
  // software itself (page_drawing.h).  Composited there, every page layer
  // becomes a GL texture kept in the web process's heap: about 90 MiB more
  // at idle, 20 to 30 MiB more after a large page that stays after it
  // shrinks again, and the software renderer's crashes take the pages down.
  // A see-through window keeps the compositor: drawn in software its
  // transparent areas keep old pixels (see draw_page_in_software).
  if (!config.transparent && opaque_page_drawing() == PageDrawing::Software)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GObject* view = related != nullptr
                      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              ucm, "settings", settings, nullptr))
                      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              ucm, "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  self->view_ = WEBKIT_WEB_VIEW(view);
  self->signal_view_ = G_OBJECT(g_object_ref_sink(view));
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "delete-event", G_CALLBACK(&WebWindow::on_delete), self.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), self.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(&WebWindow::on_button_press), self.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WebWindow::on_web_process_terminated), self.get());
  // The engine's own menu (Back, Forward, Stop, Reload) has no place in
  // these windows: a reload would restart a page's state.  Handled here,
  // every view of the program goes without it; a text field keeps the
  // entries that edit its text.
  g_signal_connect(view, "context-menu", G_CALLBACK(&WebWindow::on_context_menu), nullptr);

  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) gtk_widget_show(window);
  else gtk_widget_realize(window);  // exists on the display, unmapped
  return self;
}

void WebWindow::load_page() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  load_planned_ = false;
  if (view_ != nullptr) webkit_web_view_load_uri(view_, app_page_url(config_.page).c_str());
}

void WebWindow::on_event(EventHandler handler) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  handler_ = std::move(handler);
}

void WebWindow::dispatch(WindowEvent& event) {
  if (handler_) handler_(event);
}

int WebWindow::on_delete(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  self->dispatch(event);
  return event.close_prevented ? TRUE : FALSE;
}

int WebWindow::on_focus_in(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  WindowEvent event{WindowEvent::Kind::Focus, true};
  self->dispatch(event);
  return FALSE;
}

int WebWindow::on_focus_out(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  WindowEvent event{WindowEvent::Kind::Focus, false};
  self->dispatch(event);
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  WindowEvent event{WindowEvent::Kind::Destroyed};
  self->dispatch(event);
  // The window, its view and the view's channel may outlive this object
  // (whoever else holds them); none of them may call it again.
  self->disconnect_all();
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->app_.forget_window(self);
}

int WebWindow::on_button_press(GtkWidget*, void* event_ptr, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  auto* event = static_cast<GdkEventButton*>(event_ptr);
  if (event->type == GDK_BUTTON_PRESS) {
    self->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

int WebWindow::on_script_message(void*, void* value_ptr, void* reply_ptr, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
  // The message value and its script context are the engine's, valid for
  // this call only: the engine makes them in a context of its own that it
  // drops and replaces once idle, and a value of an older context handed
  // back later meets the new one's virtual machine.  So nothing of the
  // script engine outlives this call: the call is read as text here, and
  // the answer goes back as text, as the reply's error message (the one
  // answer that takes no script value; the channel script reads it).  The
  // reply itself may be kept and answered later on the main thread.
  gchar* json_text = jsc_value_to_json(value, 0);
  const std::string text = json_text != nullptr ? json_text : "";
  g_free(json_text);
  webkit_script_message_reply_ref(reply);
  App* app = &self->app_;
  auto sink = std::make_shared<CommandReply::Sink>([app, reply](std::string answer) {
    app->post([reply, answer = std::move(answer)] {
      webkit_script_message_reply_return_error_message(reply, answer.c_str());
      webkit_script_message_reply_unref(reply);
    });
  });
  CommandReply command_reply(std::move(sink));
  if (auto too_deep = json_nesting_error(text)) {
    log::warn(log::target::webview, "a command call from {} was refused: {}", self->label(), *too_deep);
    command_reply.reject("malformed command call: " + *too_deep);
    return TRUE;
  }
  // Text that is not JSON reaches the dispatcher as a discarded value,
  // which it refuses as a malformed call.
  auto parsed = parse_json(text);
  nlohmann::json message = parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
  self->app_.handle_message(*self, message, std::move(command_reply));
  return TRUE;  // answered through the kept reply
}

int WebWindow::on_decide_policy(WebKitWebView*, void* decision_ptr, int type, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const std::string scheme = scheme_of(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && scheme == kAppScheme) return FALSE;
  // Nothing but our own pages is ever shown; links the user followed to
  // the web, mail or phone go to the desktop's launcher instead.
  webkit_policy_decision_ignore(decision);
  bool by_user = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 webkit_navigation_action_is_user_gesture(action);
  if (by_user && (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")) {
    self->app_.open_outside(uri);
  } else {
    log::debug(log::target::webview, "navigation refused in {}: {}", self->label(), log_safe(uri));
  }
  return TRUE;
}

namespace {

// The entries a text field's menu keeps: editing its text.  Reload,
// Inspect, the link and image entries, spelling and input methods go.
bool edits_text(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
    default: return false;
  }
}

}  // namespace

int WebWindow::on_context_menu(WebKitWebView*, void* menu_ptr, void*, void* hit_ptr, void*) {
  auto* menu = static_cast<WebKitContextMenu*>(menu_ptr);
  auto* hit = static_cast<WebKitHitTestResult*>(hit_ptr);
  if (menu == nullptr || hit == nullptr || !webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  // Kept in the engine's order, with one separator between groups and
  // none at either end.  Each kept item is held here (a reference of our
  // own) while the menu lets go of all of them.
  std::vector<WebKitContextMenuItem*> keep;
  bool separate = false;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      separate = !keep.empty();
    } else if (webkit_context_menu_item_get_submenu(item) == nullptr &&
               edits_text(webkit_context_menu_item_get_stock_action(item))) {
      if (separate) {
        keep.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(webkit_context_menu_item_new_separator())));
      }
      separate = false;
      keep.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : keep) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  return keep.empty() ? TRUE : FALSE;
}

void WebWindow::on_load_changed(WebKitWebView* view, int event, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (event == WEBKIT_LOAD_COMMITTED) self->app_.handle_page_committed(*self);
  if (event == WEBKIT_LOAD_FINISHED) self->restarts_.page_back(std::chrono::steady_clock::now());
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->app_.handle_page_load(*self, event == WEBKIT_LOAD_STARTED ? LoadPhase::Started : LoadPhase::Finished,
                              uri != nullptr ? uri : "");
}

int WebWindow::on_load_failed(WebKitWebView*, int, const char* uri, GError* error, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  log::debug(log::target::webview, "webview[{}] Failed {}: {}", self->label(), log_safe(uri != nullptr ? uri : ""),
             error != nullptr ? error->message : "");
  // A load that a newer one replaced commits or fails in its turn; any
  // other failure leaves the page's process running all the same.
  if (error == nullptr || !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    self->app_.handle_page_committed(*self);
  }
  return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView* view, int reason, void* self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->app_.handle_page_gone(*self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory" : "it crashed";
  // The windows share one web process: without a new load every page
  // stays blank and deaf to the user until the program is restarted.  A
  // page that ends again before or soon after it is back waits a little
  // longer each time, so that it never restarts its process in a loop.
  const std::chrono::milliseconds wait = self->restarts_.page_ended(std::chrono::steady_clock::now());
  if (wait.count() == 0) {
    log::warn(log::target::webview, "the page of the {} window stopped ({}); loading it again", self->label(), why);
  } else {
    log::warn(log::target::webview,
              "the page of the {} window stopped again ({}) soon after it was loaded again; loading it again in {} s",
              self->label(), why, (wait.count() + 999) / 1000);
  }
  // The window may be gone by then, or its page may have ended again and
  // planned a later load.
  const std::uint64_t end = ++self->page_ends_;
  self->load_planned_ = true;
  auto load = [&app = self->app_, label = self->label(), view, end] {
    WebWindow* window = app.window(label);
    if (window != nullptr && window->view_ == view && window->page_ends_ == end && window->load_planned_)
      app.load_page(*window);
  };
  // Not from inside this round: the toolkit tells every page of the ended
  // process first.  The engine starts the new process with the load; should
  // that one end before it has told the engine its process id (it does so
  // once it has loaded its libraries and opened the display, a tenth of a
  // second or more), the engine ends this whole process with a fatal
  // error, whenever the load was made: no wait here keeps it off that end
  // (nor does waiting until the ended process is gone).
  if (wait.count() == 0) self->app_.post(std::move(load));
  else if (self->app_.context().page_pause) self->app_.context().page_pause(self->label(), wait, std::move(load));
  else self->app_.post_after(wait, std::move(load));
}

void WebWindow::show() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_widget_show(window_);
}

void WebWindow::hide() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_widget_hide(window_);
}

void WebWindow::focus() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::unminimize() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
}

void WebWindow::close() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

bool WebWindow::is_visible() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

int WebWindow::scale_factor() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  return window_ != nullptr ? gtk_widget_get_scale_factor(window_) : 1;
}

Status WebWindow::set_size(int width, int height) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ == nullptr) return fail("the window " + label() + " no longer exists");
  if (width <= 0 || height <= 0) return fail("a window size must be positive");
  if (!config_.resizable) fix_size(width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  return {};
}

void WebWindow::fix_size(int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void WebWindow::set_min_size(std::optional<Size> size) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  min_size_ = size;
  if (window_ == nullptr) return;
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = size->width;
    geometry.min_height = size->height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(0));
  }
}

Size WebWindow::size() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  Size s;
  if (window_ != nullptr) gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
  return s;
}

Point WebWindow::position() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  Point p;
  if (window_ != nullptr) gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
  return p;
}

void WebWindow::move(int x, int y) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ != nullptr) gtk_window_move(GTK_WINDOW(window_), x, y);
}

void WebWindow::move_physical(double x, double y) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  int scale = scale_factor();
  move(to_logical(x, scale), to_logical(y, scale));
}

Status WebWindow::start_dragging() {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (window_ == nullptr) return fail("the window " + label() + " no longer exists");
  if (!last_press_) return fail("no pointer press to drag the window with");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                             static_cast<gint>(last_press_->x_root), static_cast<gint>(last_press_->y_root),
                             last_press_->time);
  return {};
}

void WebWindow::run_script(const std::string& script) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string WebWindow::uri() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

bool WebWindow::shows_own_page() const {
  KAVRO_MAIN_THREAD_ONLY(app_);
  return scheme_of(uri()) == kAppScheme;
}

}  // namespace kavro
