#pragma once
// Our thin web-view application framework over GTK 3 and WebKitGTK 4.1:
// windows holding web views that show the embedded pages, a command
// channel from the pages to named native commands, events to the pages,
// managed values looked up by type, main-thread posting and the desktop
// services (single instance, opener, autostart, notifications, logging).
//
// Everything that touches a window runs on the main thread.  A worker
// thread has one way in: post(), and emit()/emit_to()/exit(), which post.
// Debug and sanitizer builds stop the program when a main-thread-only member
// of App or WebWindow is called from another thread; release builds do not
// check.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "platform/desktop/app_config.h"
#include "platform/desktop/autostart.h"
#include "platform/base/log.h"
#include "platform/desktop/notifications.h"
#include "platform/desktop/opener.h"
#include "platform/base/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

#ifndef KAVRO_MAIN_THREAD_CHECKS
#define KAVRO_MAIN_THREAD_CHECKS 0
#endif
#if KAVRO_MAIN_THREAD_CHECKS
#define KAVRO_MAIN_THREAD_ONLY(app) (app).require_main_thread(__PRETTY_FUNCTION__)
#else
#define KAVRO_MAIN_THREAD_ONLY(app) static_cast<void>(0)
#endif

namespace kavro {

class App;
class WebWindow;
class SingleInstance;

// The answer to one call of a page.  Send it once, from any thread; it is
// handed to the page on the main thread.  An answer never sent rejects the
// call when the last copy goes.
class CommandReply {
 public:
  struct Sink;
  CommandReply() = default;
  explicit CommandReply(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  // Objects keep their keys in the order they were written.
  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string message) const;
  void send(Result<nlohmann::ordered_json> result) const;

 private:
  std::shared_ptr<Sink> sink_;
};

// Where an answer goes: deliver gets the JSON text {"ok":…} exactly once.
struct CommandReply::Sink {
  explicit Sink(std::function<void(std::string)> deliver) : deliver_(std::move(deliver)) {}
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  void answer(std::string json_text);

 private:
  std::function<void(std::string)> deliver_;
  std::atomic<bool> sent_{false};
};

struct CommandCall {
  std::string name;
  nlohmann::json args;  // the argument object, null when none was given
  std::string window;   // label of the calling window
  CommandReply reply;
};

enum class RunEvent { ExitRequested, Exit };
enum class LoadPhase { Started, Finished };

// The error text of a command that needs a managed value not registered yet.
std::string state_not_managed_error(std::string_view type_name);

class App {
 public:
  // Answers whether it knows the command; the framework answers an
  // unknown one with "Command {} not found".  Runs on the main thread; a
  // command may keep the reply and answer later from any thread.
  using CommandHandler = std::function<bool(App&, CommandCall&)>;
  using PageLoadHook = std::function<void(App&, const std::string& label, LoadPhase, const std::string& url)>;

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- windows (main thread) ---
  WebWindow* window(std::string_view label);
  // Creates a window from a configuration (the mascot's at run time).
  Result<WebWindow*> create_window(const WindowConfig& config);
  std::vector<std::string> window_labels() const;

  // --- events to the pages (any thread) ---
  void emit(std::string event, nlohmann::json payload);
  void emit_to(std::string label, std::string event, nlohmann::json payload);

  // --- threads ---
  // Runs fn on the main thread: the way in for every other thread.
  void post(std::function<void()> fn);
  // Runs fn on the main thread once `wait` has passed.
  void post_after(std::chrono::milliseconds wait, std::function<void()> fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Ends the program with a message naming `what` when called off the main
  // thread (used through KAVRO_MAIN_THREAD_ONLY).
  void require_main_thread(const char* what) const;

  // Ends the event loop with this exit code (any thread).
  void exit(int code);
  // The exit has begun (any thread; the first call counts): a later
  // launch, of this session or another, is no longer answered and waits
  // for this process to end.  The framework says so itself once its loop
  // has ended; an exit that ends the process from inside the loop, or
  // beside it, says so first.
  void exit_begun();

  // --- managed values: one per type; an existing one is kept ---
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(managed_mutex_);
    return managed_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(managed_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // The value, or the "state not managed" error commands answer with.
  template <class T>
  Result<std::shared_ptr<T>> require_state() const {
    if (auto value = state<T>()) return value;
    return fail(state_not_managed_error(typeid(T).name()));
  }

  // --- services ---
  const AppContext& context() const { return context_; }
  const Opener& opener() const { return opener_; }
  Notifier& notifier() { return *notifier_; }
  // None when the autostart folder could not be found.
  const Autostart* autostart() const { return autostart_ ? &*autostart_ : nullptr; }

  // User scripts every page gets besides the command channel's.
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

  // Called by the framework; public for the window code.
  void handle_message(WebWindow& window, const nlohmann::json& message, CommandReply reply);
  void handle_page_load(WebWindow& window, LoadPhase phase, const std::string& url);
  void forget_window(WebWindow* window);
  // Every window after the first shares the first one's web process.
  // Their pages load only once the first window's page has committed:
  // while both wait on a new process, the engine can move the first page
  // to another process and end the old one without telling the pages
  // left in it, which then stay blank and deaf.  A first page whose own
  // load still waits for its pause after its process ended is loaded at
  // once then, so that no other page waits longer than its own pause.
  void load_page(WebWindow& window);
  // The page committed its load (or failed it, its process running); its
  // web process ended.
  void handle_page_committed(WebWindow& window);
  void handle_page_gone(WebWindow& window);
  // Hands an address that a page navigated to over to the opener, when the
  // scope allows; logs it otherwise.
  void open_outside(const std::string& url);

 private:
  friend class AppBuilder;
  explicit App(AppContext context);

  Status start(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir);
  void run_builtin(WebWindow& window, const std::string& name, const nlohmann::json& args, CommandReply reply);
  void deliver_event(const std::string* label, const std::string& event, const nlohmann::json& payload);
  void load_waiting_pages();

  AppContext context_;
  std::thread::id main_thread_;
  Opener opener_;
  std::unique_ptr<Notifier> notifier_;
  std::optional<Autostart> autostart_;
  std::unique_ptr<SingleInstance> single_instance_;
  CommandHandler command_handler_;
  PageLoadHook page_load_hook_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  // The first window, whose web process the others share; whether its
  // page is committed in a running process; the labels of the windows
  // whose pages wait for that.
  WebWindow* lead_ = nullptr;
  bool lead_ready_ = false;
  std::vector<std::string> waiting_pages_;
  mutable std::mutex managed_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::vector<std::string> page_scripts_;
  std::function<void(App&, RunEvent)> run_event_hook_;
  int exit_code_ = 0;
  std::atomic<bool> exit_begun_{false};
};

// Collects the services and hooks, then builds the application and runs
// its event loop.  Services are set up in the order they were added.
class AppBuilder {
 public:
  using SetupHook = std::function<Status(App&)>;
  using RunEventHook = std::function<void(App&, RunEvent)>;
  using SecondLaunchHook = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

  // What a launch tells the user on the desktop before it has a window:
  // that it waits for an instance that is ending, that it gave up on one
  // that did not end in time, or that it did not start because the
  // program runs where it cannot be brought forward from here.
  enum class LaunchNotice { Waits, GaveUp, RunsElsewhere };
  struct NoticeText {
    std::string title;
    std::string body;
  };
  // The words of a notice, in the program's language; `limit`: how long a
  // launch waits for an ending instance.
  using LaunchNotices = std::function<NoticeText(LaunchNotice, std::chrono::seconds limit)>;

  // bus_name: the single-instance name on the session bus; the hook runs
  // on the main thread in the running instance.  lock_dir: the private
  // folder of the lock that guards across sessions and when there is no
  // session bus (empty: none).  exit_limit: the longest the program's
  // exit may take; a launch waits that long for an instance that is
  // ending.  notices: the words of the desktop notifications a launch
  // shows while it waits and when it ends without starting (empty: none,
  // standard error only).
  AppBuilder& single_instance(std::string bus_name, SecondLaunchHook hook, std::filesystem::path lock_dir = {},
                              std::chrono::milliseconds exit_limit = std::chrono::minutes(2),
                              LaunchNotices notices = {});
  AppBuilder& opener(Opener opener);
  AppBuilder& logging(log::Config config);
  AppBuilder& autostart(std::optional<Autostart> autostart);
  AppBuilder& notifications(std::string app_name);
  AppBuilder& on_command(App::CommandHandler handler);
  AppBuilder& on_page_load(App::PageLoadHook hook);
  AppBuilder& setup(SetupHook hook);
  // The folders that keep the pages' web storage and the web engine's
  // caches (both made private; without both, nothing is kept on disk).
  AppBuilder& data_dir(std::filesystem::path dir);
  AppBuilder& cache_dir(std::filesystem::path dir);

  enum class Ended { Exited, HandedOver };
  struct Outcome {
    Ended ended = Ended::Exited;
    int exit_code = 0;
  };

  // Builds the application (services in order, toolkit, start windows,
  // setup hook) and runs the loop until App::exit.  A failure to build is
  // returned before the loop runs; in a second instance the single-instance
  // service hands over and no later service is set up.
  Result<Outcome> run(AppContext context, RunEventHook on_run_event);

 private:
  // A service step answers false when the process must not go on.
  std::vector<std::function<Result<bool>(App&)>> services_;
  App::CommandHandler command_handler_;
  App::PageLoadHook page_load_hook_;
  SetupHook setup_;
  std::filesystem::path data_dir_;
  std::filesystem::path cache_dir_;
};

}  // namespace kavro
