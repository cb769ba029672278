// The client's run loop with its own pages and command dispatcher, for the
// mascot's desktop tests and benchmark.  The DNS backend only records.
// Lines on standard input drive it, on the main thread:
//   eval LABEL SCRIPT   run SCRIPT in the page of window LABEL
//   hold NAME           keep the calls of command NAME, unanswered and undone
//   release NAME        hand the kept calls of NAME to the dispatcher
//   quit                end the application with exit code 0
// A page reports with the command "report": one line "REPORT <json>" on
// standard output.  A kept call prints "HELD NAME".
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "platform/runtime.h"
#include "platform/web_window.h"
#include "state/recording_backend.h"
#include "state/relay_list.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
}

namespace {

using kavro::App;
using kavro::CommandCall;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<kavro::CommandDispatcher> g_dispatcher;
std::set<std::string> g_held_names;
std::map<std::string, std::vector<CommandCall>> g_held_calls;

bool test_command(App& app, CommandCall& call) {
  if (call.name == "report") {
    print_line("REPORT " + call.args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    call.reply.resolve(nullptr);
    return true;
  }
  if (g_held_names.contains(call.name)) {
    print_line("HELD " + call.name);
    g_held_calls[call.name].push_back(std::move(call));
    return true;
  }
  return g_dispatcher->dispatch(&app, call);
}

void run_step(App& app, const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "quit") {
    app.exit(0);
  } else if (verb == "hold") {
    g_held_names.insert(rest);
  } else if (verb == "release") {
    g_held_names.erase(rest);
    auto calls = std::move(g_held_calls[rest]);
    g_held_calls.erase(rest);
    for (auto& call : calls) {
      if (!g_dispatcher->dispatch(&app, call)) call.reply.reject("Command " + call.name + " not found");
    }
  } else if (verb == "eval") {
    auto split = rest.find(' ');
    if (auto* w = app.window(rest.substr(0, split))) w->run_script(rest.substr(split + 1));
    else print_line("STEP-ERROR no window " + rest.substr(0, split));
  }
  print_line("STEP-DONE " + verb);
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
    std::string text(line);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    run_step(*static_cast<App*>(data), text);
    return TRUE;
  }
  g_free(line);
  return (condition & G_IO_HUP) ? FALSE : TRUE;
}

}  // namespace

int main() {
  static kavro::Runtime runtime(kavro::Runtime::Options{2, 4});
  g_dispatcher = std::make_shared<kavro::CommandDispatcher>(kavro::CommandEnv(runtime));
  // The relay probe of the app-state view stays on loopback.
  kavro::set_relay_list({"127.0.0.254"});

  kavro::RunOptions options;
  options.assets = &kavro::ASSET_TABLE;
  options.dispatch = test_command;
  options.setup = [](App& app, std::uint64_t generation) -> kavro::Status {
    auto done = kavro::basic_setup(app, generation, [] { return std::make_unique<kavro::testing::RecordingBackend>(); });
    if (!done) return done;
    g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &app);
    return {};
  };
  kavro::run_app_with(std::move(options));
}
