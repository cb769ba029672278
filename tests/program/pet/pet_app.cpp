// The client's run loop with its own pages and command dispatcher, for the
// mascot's desktop tests and benchmark.  The DNS backend only records.
// Lines on standard input drive it, on the main thread:
//   eval LABEL SCRIPT   run SCRIPT in the page of window LABEL
//   hold NAME           keep the calls of command NAME, unanswered and undone
//   release NAME        hand the kept calls of NAME to the dispatcher
//   quit                end the application with exit code 0
// A page reports with the command "report": one line "REPORT <json>" on
// standard output.  A kept call prints "HELD NAME".  A mascot watchdog
// prints "WATCHDOG-SLEEPS" each time it starts the sleep before its next
// round, so a test can count its rounds.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "pet/pet_window.h"
#include "support/step_lines.h"
#include "platform/runtime.h"
#include "platform/web_window.h"
#include "support/recording_backend.h"
#include "state/relay_list.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
}

namespace {

using kavro::App;
using kavro::CommandCall;
using kavro::testing::print_line;

std::shared_ptr<kavro::CommandDispatcher> g_dispatcher;
std::set<std::string> g_held_names;
std::map<std::string, std::vector<CommandCall>> g_held_calls;

bool test_command(App& app, CommandCall& call) {
  if (kavro::testing::report_command(call)) return true;
  if (g_held_names.contains(call.name)) {
    print_line("HELD " + call.name);
    g_held_calls[call.name].push_back(std::move(call));
    return true;
  }
  return g_dispatcher->dispatch(&app, call);
}

void run_step(App& app, const std::string& verb, const std::string& rest) {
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
    kavro::pet::PetWindow::Options pet;
    pet.sleep = [](std::chrono::milliseconds time) {
      print_line("WATCHDOG-SLEEPS");
      kavro::pet::sleep_whole(time);
    };
    app.manage(std::make_shared<kavro::pet::PetWindow>(app, std::move(pet)));
    kavro::testing::read_steps(app, run_step);
    return {};
  };
  kavro::run_app_with(std::move(options));
}
