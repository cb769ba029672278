#pragma once
// What every command handler gets and gives.
//
// A main-thread handler runs inside the dispatcher's call and answers
// through ctx.answer(), at once or later from any thread.  A task handler
// is a coroutine on the async runtime; its value (or error text) is the
// answer.  Both read their arguments with ctx.args() before doing
// anything, and take the shared state with ctx.state().
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/arg_reader.h"
#include "platform/desktop/app_framework.h"
#include "platform/desktop/opener.h"
#include "platform/base/result.h"
#include "platform/base/runtime.h"

namespace kavro {

class SharedState;
class UsageReportPosition;

// A JSON value for the page, or the error text its call fails with.
using CommandResult = Result<nlohmann::ordered_json>;

// What the dispatcher is built with.
struct CommandEnv {
  explicit CommandEnv(Runtime& rt);

  // Runs the task commands; its blocking pool takes the app-state snapshot.
  Runtime& runtime;
  // The monotonic clock of get_path_monitor.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Work that may block and must not hold up the windows: settings.json
  // (written with a sync to disk), the file manager and the launchers.  By
  // default the runtime's blocking pool.
  std::function<void(std::function<void()>)> off_main;
  // The launchers that open the log folder; none: the application's opener.
  std::optional<Opener> folder_opener;
  // The launchers that open the browser sign-in's address; none: the
  // application's opener.
  std::optional<Opener> url_opener;
  // The shared state the commands use; none: the one the application
  // manages (a test gives its own and runs commands without windows).
  std::shared_ptr<SharedState> state;
  // The usage report's reading position; none: the one the application
  // manages, if any.
  std::shared_ptr<UsageReportPosition> usage_report;
};

struct CommandContext {
  App* app;  // null only where commands run without windows (tests)
  CommandEnv& env;
  CommandCall call;  // name, arguments, calling window, answer channel

  ArgReader args() const { return ArgReader(call.name, call.args); }
  // The shared state, or the framework's "state not managed" error.
  Result<std::shared_ptr<SharedState>> state() const;
  // The usage report's reading position; null where no report runs.
  std::shared_ptr<UsageReportPosition> usage_report() const;
  void answer(CommandResult result) const { call.reply.send(std::move(result)); }
};

using MainHandler = void (*)(CommandContext& ctx);
using TaskHandler = Task<CommandResult> (*)(CommandContext ctx);

// A page's text as a command's log records show it: made safe for the log
// and cut after its first 64 characters, the cut marked with how many bytes
// were left out, so that no argument can flood the log.
std::string logged_arg(std::string_view text);

// The answer of a command whose work this version does not have yet.
std::string not_available(std::string_view command);

// The command and its arguments in a few words: what a settings write
// carries, for the log.
std::string settings_change_text(const CommandContext& ctx);

// Saves the live settings to settings.json off the main thread.  The
// write goes through the state's settings writer: the exit finishes it.
void save_settings_off_main(const CommandContext& ctx, std::shared_ptr<SharedState> state);

// At exit: finishes every settings write (runs those the commands handed
// off that have not begun, waits up to `limit` for those under way on any
// thread); whether all are done.  The writes left unfinished are named in
// the log.
bool finish_settings_writes(SharedState& state, std::chrono::steady_clock::duration limit);

}  // namespace kavro
