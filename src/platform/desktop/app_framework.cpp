/*
 * Runs the desktop application on the GTK main loop. AppBuilder collects service steps and hooks;
 * run creates the App, applies the services in order, initialises GTK, creates the configured
 * windows and blocks in gtk_main. Pages call commands through handle_message, which refuses pages
 * that are not the application's own, runs granted built-ins itself and passes every other command
 * to the command handler. Each call is answered once through its CommandReply as JSON with ok and
 * either value or error. Window and event work is main-thread only, and other threads reach it
 * through post and post_after. Later windows' pages wait until the lead window's page has
 * committed.
 */
#include "platform/desktop/app_framework.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/desktop/channel_script.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/desktop/page_drawing.h"
#include "platform/base/utf8_text.h"
#include "platform/desktop/rgba_image.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/web_context.h"
#include "platform/desktop/web_window.h"

namespace kavro {
namespace {

std::string answer_text(const nlohmann::ordered_json& answer) {
  return answer.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// --- replies ---------------------------------------------------------------

nlohmann::ordered_json failure(std::string message) {
  // ordered_json keeps insertion order, so a failure always reads {"ok":false,"error":...}.
  nlohmann::ordered_json answer;
  answer["ok"] = false;
  answer["error"] = std::move(message);
  return answer;
}

}  // namespace

// A reply dropped without an answer still settles the page's call with an error; after an earlier
// answer, sent_ turns this into a no-op.
CommandReply::Sink::~Sink() { answer(answer_text(failure("the command gave no answer"))); }

void CommandReply::Sink::answer(std::string json_text) {
  // exchange lets only the first answer through, even when answers race on different threads.
  if (sent_.exchange(true)) return;
  // With no deliver_ set, the answer still counts as sent but goes nowhere.
  if (deliver_) deliver_(std::move(json_text));
}

void CommandReply::resolve(nlohmann::ordered_json value) const {
  // A reply without a sink ignores both resolve and reject.
  if (!sink_) return;
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  answer["value"] = std::move(value);
  sink_->answer(answer_text(answer));
}

void CommandReply::reject(std::string message) const {
  if (sink_) sink_->answer(answer_text(failure(std::move(message))));
}

void CommandReply::send(Result<nlohmann::ordered_json> result) const {
  if (result) resolve(std::move(*result));
  else reject(std::move(result.error()));
}

std::string state_not_managed_error(std::string_view type_name) {
  return "state not managed for the command: the application is still starting (" + std::string(type_name) + ")";
}

// --- the application -------------------------------------------------------

App::App(AppContext context)
    : context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      notifier_(std::make_unique<Notifier>(context_.product_name)) {}

App::~App() {
  // The windows are destroyed before the web context reference they were created with is released.
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void App::require_main_thread(const char* what) const {
  // Off the main thread the process aborts instead of returning, so a misuse shows at once.
  if (on_main_thread()) return;
  std::fprintf(stderr, "kavro: %s called off the main thread\n", what);
  std::abort();
}

WebWindow* App::window(std::string_view label) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  for (auto& w : windows_) {
    // A window whose widget is gone counts as absent, even while forget_window's posted removal
    // has not run yet.
    if (w->label() == label && w->widget() != nullptr) return w.get();
  }
  return nullptr;
}

std::vector<std::string> App::window_labels() const {
  KAVRO_MAIN_THREAD_ONLY(*this);
  std::vector<std::string> labels;
  for (const auto& w : windows_) {
    if (w->widget() != nullptr) labels.push_back(w->label());
  }
  return labels;
}

Result<WebWindow*> App::create_window(const WindowConfig& config) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // Fails before start has made the web context, and for a label already used by a live window.
  if (web_context_ == nullptr) return fail("the application is not running");
  if (window(config.label) != nullptr) return fail("a window labelled " + config.label + " already exists");
  // The first window that still has a view becomes the related view of the new one.
  WebKitWebView* related = nullptr;
  for (auto& w : windows_) {
    if (w->view() != nullptr) {
      related = w->view();
      break;
    }
  }
  auto created = WebWindow::create(*this, config, web_context_, related);
  if (!created) return fail(created.error());
  windows_.push_back(std::move(*created));
  WebWindow* window = windows_.back().get();
  // No related view means no window had a view: this window becomes the lead, and its page is not
  // ready yet.
  if (related == nullptr) {
    lead_ = window;
    lead_ready_ = false;
  }
  load_page(*window);
  return window;
}

void App::load_page(WebWindow& window) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // A page loads at once when there is no lead, when it is the lead's own page, or after the
  // lead's page has committed.
  if (lead_ == nullptr || lead_ == &window || lead_ready_) {
    window.load_page();
    return;
  }
  // Each label is queued only once, however often this is called before the lead commits.
  if (std::find(waiting_pages_.begin(), waiting_pages_.end(), window.label()) == waiting_pages_.end()) {
    waiting_pages_.push_back(window.label());
  }
  // The first window's page still waits out a longer pause than this one's
  // after their process ended: it loads now, so that this page waits for
  // no pause but its own.
  if (lead_->load_planned()) lead_->load_page();
}

void App::load_waiting_pages() {
  // The queue is emptied by exchange before the loads, and each label is looked up again, so
  // windows closed meanwhile are skipped.
  for (const std::string& label : std::exchange(waiting_pages_, {})) {
    if (WebWindow* w = window(label)) w->load_page();
  }
}

void App::handle_page_committed(WebWindow& window) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // Only the lead's commit releases the waiting pages.
  if (&window != lead_) return;
  lead_ready_ = true;
  load_waiting_pages();
}

void App::handle_page_gone(WebWindow& window) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // From here until the lead commits again, load_page queues the other windows' pages.
  if (&window == lead_) lead_ready_ = false;
}

void App::forget_window(WebWindow* gone) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // With the first window gone, the pages waiting for it load at once.
  const bool was_lead = gone == lead_;
  // The lead is cleared at once, so load_page stops queuing behind it before the posted removal
  // runs.
  if (was_lead) lead_ = nullptr;
  // The window object is inside its own signal handler; drop it later.
  post([this, gone, was_lead] {
    // Erasing the unique_ptr destroys the window here, outside its signal handler.
    std::erase_if(windows_, [gone](const std::unique_ptr<WebWindow>& w) { return w.get() == gone; });
    if (was_lead) load_waiting_pages();
  });
}

Status App::start(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir) {
  if (context_.default_icon) {
    // The default icon is set only when the image converts; gtk_window_set_default_icon keeps its
    // own reference, so this one is released.
    if (GdkPixbuf* icon = pixbuf_from_rgba(*context_.default_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  web_context_ = create_web_context(context_, data_dir, cache_dir);
  // Windows are created in configuration order, and the first failure is returned, leaving earlier
  // windows in place.
  for (const auto& config : context_.windows) {
    auto created = create_window(config);
    if (!created) return fail(created.error());
  }
  return {};
}

void App::post(std::function<void()> fn) {
  // The function stays on the heap until glib destroys the source, whose destroy notify frees it;
  // G_SOURCE_REMOVE makes it run once.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::post_after(std::chrono::milliseconds wait, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // Negative waits clamp to 0, and waits beyond guint's range to G_MAXUINT milliseconds.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp<std::int64_t>(wait.count(), 0, G_MAXUINT)),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::exit(int code) {
  // Deferred to the loop, so the hook runs on the main thread and gtk_main_quit ends the running
  // gtk_main.
  post([this, code] {
    exit_code_ = code;
    if (run_event_hook_) run_event_hook_(*this, RunEvent::ExitRequested);
    gtk_main_quit();
  });
}

void App::exit_begun() {
  // Only the first call stops the single-instance answering; later calls return here.
  if (exit_begun_.exchange(true)) return;
  // The bus connection takes calls from any thread, and the lock's word is
  // one write.
  if (single_instance_) single_instance_->stop_answering();
}

void App::emit(std::string event, nlohmann::json payload) {
  // Posted so delivery runs on the main thread whatever thread emits; a null label means every
  // window.
  post([this, event = std::move(event), payload = std::move(payload)] { deliver_event(nullptr, event, payload); });
}

void App::emit_to(std::string label, std::string event, nlohmann::json payload) {
  post([this, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
    deliver_event(&label, event, payload);
  });
}

void App::deliver_event(const std::string* label, const std::string& event, const nlohmann::json& payload) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // The script is built once from the event name and payload as JSON text, then run in each
  // matching window.
  const std::string script = event_delivery_script(answer_text(nlohmann::ordered_json(event)),
                                                   answer_text(nlohmann::ordered_json(payload)));
  for (auto& w : windows_) {
    if (w->widget() == nullptr || (label != nullptr && w->label() != *label)) continue;
    // Windows showing a page that is not the application's own get no events.
    if (w->shows_own_page()) w->run_script(script);
  }
}

void App::open_outside(const std::string& url) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  if (!opener_in_scope(context_, url)) {
    // Out-of-scope addresses are only logged, through log_safe, so the address cannot break the
    // log record.
    log::debug(log::target::webview, "address outside the opener's scope: {}", log_safe(url));
    return;
  }
  if (auto opened = opener_.open(url); !opened) {
    log::warn(log::target::webview, "could not open {}: {}", log_safe(url), opened.error());
  }
}

void App::handle_page_load(WebWindow& window, LoadPhase phase, const std::string& url) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  if (page_load_hook_) page_load_hook_(*this, window.label(), phase, url);
}

void App::handle_message(WebWindow& window, const nlohmann::json& message, CommandReply reply) {
  KAVRO_MAIN_THREAD_ONLY(*this);
  // The channel serves the application's own pages only.
  if (!window.shows_own_page()) {
    log::warn(log::target::webview, "command refused: the page in {} is not the application's own", window.label());
    reply.reject("commands are open only to the application's own pages");
    return;
  }
  if (!message.is_object()) {
    reply.reject("malformed command call");
    return;
  }
  // A missing args becomes JSON null.
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json();
  // A string builtin field wins over command; a builtin field of another type falls through to the
  // command check.
  if (auto it = message.find("builtin"); it != message.end() && it->is_string()) {
    run_builtin(window, it->get<std::string>(), args, std::move(reply));
    return;
  }
  auto it = message.find("command");
  if (it == message.end() || !it->is_string()) {
    reply.reject("malformed command call");
    return;
  }
  CommandCall call{it->get<std::string>(), std::move(args), window.label(), std::move(reply)};
  // The same rejection covers a missing handler and a handler returning false for a name it does
  // not serve.
  if (!command_handler_ || !command_handler_(*this, call)) call.reply.reject("Command " + call.name + " not found");
}

void App::run_builtin(WebWindow& window, const std::string& name, const nlohmann::json& args, CommandReply reply) {
  // The grant is checked first, so an ungranted unknown name is reported as not allowed rather
  // than unknown.
  if (!builtin_granted(context_, window.label(), name)) {
    reply.reject(name + " not allowed on window " + window.label());
    return;
  }
  // Yields the string field named key, or nothing when args is not an object or the field is
  // missing or not a string.
  auto text_arg = [&args](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (name == kBuiltinStartDragging) {
    auto started = window.start_dragging();
    if (started) reply.resolve(nullptr);
    else reply.reject(started.error());
  } else if (name == kBuiltinListen) {
    // listen only checks its event argument and answers null.
    if (!text_arg("event")) reply.reject("invalid args `event` for listen: a string is required");
    else reply.resolve(nullptr);
  } else if (name == kBuiltinOpenUrl) {
    auto url = text_arg("url");
    if (!url) {
      reply.reject("invalid args `url` for open_url: a string is required");
    } else if (!opener_in_scope(context_, *url)) {
      reply.reject("the address is not allowed by the opener's scope: " + *url);
    } else {
      auto opened = opener_.open(*url);
      if (opened) reply.resolve(nullptr);
      else reply.reject(opened.error());
    }
  } else if (name == kBuiltinNotify) {
    auto title = text_arg("title");
    if (!title) {
      reply.reject("invalid args `title` for notify: a string is required");
      return;
    }
    // A missing or non-string body becomes empty text.
    std::string body = text_arg("body").value_or("");
    // The reply moves into the callback, which answers once the notifier reports whether the
    // notice was shown.
    notifier_->send(std::move(*title), std::move(body), [reply = std::move(reply)](Status shown) {
      if (shown) reply.resolve(nullptr);
      else reply.reject(shown.error());
    });
  } else {
    reply.reject("unknown built-in command " + name);
  }
}

// --- building and running --------------------------------------------------

namespace {

// Shows a launch's notice on the desktop and says on standard error when
// the desktop did not.  `wait`: until the server has answered (within the
// notifier's own short time-out): the process ends next, and the call
// with it.
void show_launch_notice(Notifier& notifier, AppBuilder::NoticeText text, bool wait) {
  // The promise is shared with the callback, so setting it stays valid after this function returns
  // when wait is false.
  auto shown = std::make_shared<std::promise<void>>();
  auto done = shown->get_future();
  notifier.send(std::move(text.title), std::move(text.body), [shown](Status outcome) {
    if (!outcome)
      std::fprintf(stderr, "the desktop did not show the notice: %s\n",
                   notification_failure_sentence(outcome.error()).c_str());
    shown->set_value();
  });
  // The notifier ends every call within its time-out; the bound is a
  // second guard against a bus that never lets the call begin.
  if (wait) done.wait_for(std::chrono::seconds(10));
}

}  // namespace

AppBuilder& AppBuilder::single_instance(std::string bus_name, SecondLaunchHook hook, std::filesystem::path lock_dir,
                                        std::chrono::milliseconds exit_limit, LaunchNotices notices) {
  // Queues a service that takes the single-instance lock when run applies it; its false result
  // ends the launch as handed over.
  services_.push_back([bus_name = std::move(bus_name), hook = std::move(hook), lock_dir = std::move(lock_dir),
                       exit_limit, notices = std::move(notices)](App& app) -> Result<bool> {
    // The callbacks capture app by reference; run never deletes the App, so the reference stays
    // valid.
    app.single_instance_ = std::make_unique<SingleInstance>(
        bus_name,
        [&app, hook](std::vector<std::string> args, std::string cwd) {
          if (hook) hook(app, std::move(args), std::move(cwd));
        },
        lock_dir, exit_limit);
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(exit_limit);
    // Said at once, and shown on the desktop: the launch may wait a long
    // while, with no window yet and its log not open (the ending instance
    // still writes to it).
    app.single_instance_->on_wait([&app, notices, limit](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      if (notices) show_launch_notice(*app.notifier_, notices(LaunchNotice::Waits, limit), false);
    });
    // acquire decides the outcome; gave_up_on_ending is read right after it, for both the failure
    // notice and the locked-out notice.
    auto outcome = app.single_instance_->acquire({});
    const bool gave_up = app.single_instance_->gave_up_on_ending();
    if (!outcome) {
      // A failure shows the give-up notice only when the ending instance was given up on; any
      // other failure is only returned.
      if (notices && gave_up) show_launch_notice(*app.notifier_, notices(LaunchNotice::GaveUp, limit), true);
      return fail(outcome.error());
    }
    if (*outcome == SingleInstance::Outcome::LockedOut) {
      // Logging is not set up in a process that does not go on.
      std::fprintf(stderr, "%s\n", app.single_instance_->locked_out_text().c_str());
      if (notices)
        show_launch_notice(*app.notifier_,
                           notices(gave_up ? LaunchNotice::GaveUp : LaunchNotice::RunsElsewhere, limit), true);
    }
    // Only owning the lock or having no session bus lets the launch go on; every other outcome,
    // LockedOut among them, returns false.
    return *outcome == SingleInstance::Outcome::Owner || *outcome == SingleInstance::Outcome::NoBus;
  });
  return *this;
}

AppBuilder& AppBuilder::opener(Opener opener) {
  services_.push_back([opener = std::move(opener)](App& app) -> Result<bool> {
    // Copies the opener into the App and adds its link script, named for window.__KAVRO__.openUrl,
    // to the page scripts.
    app.opener_ = opener;
    app.page_scripts_.push_back(Opener::link_script("window.__KAVRO__.openUrl"));
    return true;
  });
  return *this;
}

AppBuilder& AppBuilder::logging(log::Config config) {
  services_.push_back([config = std::move(config)](App&) -> Result<bool> {
    // Services run in the order they were added, so this service's place decides when logging
    // begins.
    if (auto started = log::init_logging(config); !started) return fail(started.error());
    return true;
  });
  return *this;
}

AppBuilder& AppBuilder::autostart(std::optional<Autostart> autostart) {
  services_.push_back([autostart = std::move(autostart)](App& app) -> Result<bool> {
    app.autostart_ = autostart;
    return true;
  });
  return *this;
}

AppBuilder& AppBuilder::notifications(std::string app_name) {
  services_.push_back([app_name = std::move(app_name)](App& app) -> Result<bool> {
    // Replaces the notifier the App constructor made from the product name.
    app.notifier_ = std::make_unique<Notifier>(app_name);
    return true;
  });
  return *this;
}

AppBuilder& AppBuilder::on_command(App::CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_page_load(App::PageLoadHook hook) {
  page_load_hook_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::data_dir(std::filesystem::path dir) {
  data_dir_ = std::move(dir);
  return *this;
}

AppBuilder& AppBuilder::cache_dir(std::filesystem::path dir) {
  cache_dir_ = std::move(dir);
  return *this;
}

Result<AppBuilder::Outcome> AppBuilder::run(AppContext context, RunEventHook on_run_event) {
  // Lives until the process ends: detached threads and late replies may
  // still reach it while the process exits.
  App* app = new App(std::move(context));
  // The hooks are moved out, so after run the builder holds none of them.
  app->command_handler_ = std::move(command_handler_);
  app->page_load_hook_ = std::move(page_load_hook_);
  app->run_event_hook_ = std::move(on_run_event);

  // Services run in the order added. An error stops the launch, and false ends it as HandedOver
  // with code 0 before GTK is initialised.
  for (auto& service : services_) {
    auto go_on = service(*app);
    if (!go_on) return fail(go_on.error());
    if (!*go_on) return Outcome{Ended::HandedOver, 0};
  }
  // Said once logging is set up (the single-instance service comes first).
  if (app->single_instance_ && !app->single_instance_->no_bus_reason().empty()) {
    // The warning depends on whether a lock file still keeps a second instance out without the
    // bus.
    if (!app->single_instance_->lock_file().empty()) {
      log::warn(log::target::desktop,
                "single instance: no session bus ({}): the lock on {} keeps a second instance from "
                "starting, but a second launch cannot bring this one's window forward",
                log_safe(app->single_instance_->no_bus_reason()),
                log_safe(app->single_instance_->lock_file().string()));
    } else {
      log::warn(log::target::desktop,
                "single instance: no session bus ({}), so another instance of the program may run "
                "beside this one",
                log_safe(app->single_instance_->no_bus_reason()));
    }
  }
  if (app->single_instance_ && !app->single_instance_->lock_note().empty())
    log::warn(log::target::desktop, "single instance: {}", log_safe(app->single_instance_->lock_note()));
  if (app->single_instance_ && !app->single_instance_->wait_note().empty())
    log::info(log::target::desktop, "single instance: {}", log_safe(app->single_instance_->wait_note()));
  // GTK is initialised only after every service has let the launch go on.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  if (auto started = app->start(data_dir_, cache_dir_); !started) return fail(started.error());
  if (setup_) {
    if (auto set_up = setup_(*app); !set_up) return fail(set_up.error());
  }
  log_opaque_page_drawing();
  // Blocks until the gtk_main_quit that exit posts.
  gtk_main();
  // The loop no longer runs to answer a launch: one that comes while the
  // exit work below goes on waits for this process to end instead.
  app->exit_begun();
  // The Exit event comes after exit_begun, and the outcome carries the code that exit stored.
  if (app->run_event_hook_) app->run_event_hook_(*app, RunEvent::Exit);
  return Outcome{Ended::Exited, app->exit_code_};
}

}  // namespace kavro
