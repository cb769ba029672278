// The client's run loop with test pages, the client's command dispatcher
// and a few test commands, for the desktop tests.  Arguments:
//   --folder-launcher PATH   the program that opens the log folder
// Lines on standard input drive it:
//   eval LABEL SCRIPT   run SCRIPT in the page of window LABEL
//   show LABEL          show the window and give it the focus
//   pet                 open a window labelled "pet" with the test page
//   tray                build the tray icon and its menu
//   connected on|off    the connected flag written from another thread
//                       (the picture alone while no state is registered)
//   stale on|off        show_connected with that value, from another thread
//   drain               print "DRAINED" from the main loop once the tasks
//                       posted to it before this line have run
//   quit                end the application with exit code 0
// The test command "watch_switch" asks the program's watch services for the
// IP watch's switch on a moved network and answers whether it ran.
// The test command "hold_blocking_pool" takes every thread of the blocking
// pool for the rest of the run, as slow disk writes would; it answers once
// all are taken.
// The test command "on_relays" {"on": B} sets what the DNS backend of
// the registered state answers when asked whether the DNS is on the relays.
// The test command "slow_disk" {"ms": N} makes each later write of the
// settings and session files take N ms more before its sync, as a slow
// disk would.
// A page reports with the command "report"; each report becomes one line
// "REPORT <json>" on standard output.
#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/app_watch_services.h"
#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "platform/runtime.h"
#include "platform/web_window.h"
#include "shell/app_context.h"
#include "shell/tray.h"
#include "shell/window_commands.h"
#include "support/recording_backend.h"
#include "state/relay_list.h"
#include "state/shared_state.h"
#include "support/step_lines.h"

namespace kavro {
extern const AssetTable TEST_ASSET_TABLE;
}

namespace {

using kavro::App;
using kavro::CommandCall;
using kavro::testing::print_line;

constexpr int kBlockingThreads = 4;

kavro::Runtime& runtime() {
  static kavro::Runtime rt(kavro::Runtime::Options{2, kBlockingThreads});
  return rt;
}

std::shared_ptr<kavro::CommandDispatcher> g_dispatcher;
std::atomic<int> g_slow_disk_ms{0};
std::atomic<bool> g_on_relays{false};

// A recording backend whose on-relays answer the test command "on_relays"
// sets (off at start).
class SwitchableBackend final : public kavro::testing::RecordingBackend {
 public:
  bool dns_on_relays() override {
    (void)RecordingBackend::dns_on_relays();
    return g_on_relays.load();
  }
};

bool test_command(App& app, CommandCall& call) {
  if (kavro::testing::report_command(call)) return true;
  const std::string& name = call.name;
  if (name == "echo") {
    call.reply.resolve({{"args", call.args}, {"window", call.window}});
  } else if (name == "ordered") {
    nlohmann::ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = 2;
    value["mid"] = nlohmann::ordered_json{{"y", 1}};
    call.reply.resolve(value);
  } else if (name == "needs_state") {
    auto state = app.require_state<kavro::SharedState>();
    if (state) call.reply.resolve((*state)->config_dir.string());
    else call.reply.reject(state.error());
  } else if (name == "register_state") {
    // Once per process, as in the program: a page loaded again finds the
    // state already there.
    if (app.require_state<kavro::SharedState>()) {
      call.reply.resolve(nullptr);
      return true;
    }
    kavro::SetupOptions setup;
    setup.make_backend = [] { return std::make_unique<SwitchableBackend>(); };
    // Nothing listens there: the commands that ask the service fail at once.
    setup.service_base_url = "https://127.0.0.1:9";
    setup.start_tasks = false;
    setup.file_hooks.before_sync = [](const std::filesystem::path&) {
      if (int ms = g_slow_disk_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    auto done = kavro::setup_app(app, 1, setup);
    if (done) call.reply.resolve(nullptr);
    else call.reply.reject(done.error());
  } else if (name == "slow_task") {
    // Answered from a worker thread when the task ends.
    runtime().spawn([](kavro::CommandReply reply) -> kavro::Task<void> {
      co_await kavro::sleep_for(std::chrono::milliseconds(300));
      reply.resolve("task done");
    }(call.reply));
  } else if (name == "watch_switch") {
    auto state = app.require_state<kavro::SharedState>();
    if (!state) {
      call.reply.reject(state.error());
      return true;
    }
    auto services = std::make_shared<kavro::AppWatchServices>(app, *state, runtime().blocking());
    runtime().spawn([](std::shared_ptr<kavro::AppWatchServices> services, kavro::CommandReply reply) -> kavro::Task<void> {
      auto switched = co_await services->switch_dns_on();
      reply.resolve(switched.has_value());
    }(std::move(services), call.reply));
  } else if (name == "hold_blocking_pool") {
    auto taken = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kBlockingThreads; ++i) {
      runtime().blocking().submit([taken, reply = call.reply] {
        if (++*taken == kBlockingThreads) reply.resolve(nullptr);
        // Held until the process ends.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      });
    }
  } else if (name == "on_relays") {
    g_on_relays = call.args.value("on", false);
    call.reply.resolve(nullptr);
  } else if (name == "slow_disk") {
    g_slow_disk_ms = call.args.value("ms", 0);
    call.reply.resolve(nullptr);
  } else if (name == "emit") {
    std::string event = call.args.value("event", "");
    nlohmann::json payload = call.args.value("payload", nlohmann::json());
    std::string target = call.args.value("to", "");
    // From another thread; answered once the event is on its way, so that
    // the page's next emit comes after it.
    std::thread([&app, event, payload, target, reply = call.reply] {
      if (target.empty()) app.emit(event, payload);
      else app.emit_to(target, event, payload);
      reply.resolve(nullptr);
    }).detach();
  } else {
    return g_dispatcher->dispatch(&app, call);
  }
  return true;
}

void run_step(App& app, const std::string& verb, const std::string& rest) {
  if (kavro::testing::window_step(app, verb, rest)) {
    // quit or show, done
  } else if (verb == "pet") {
    kavro::WindowConfig pet;
    pet.label = "pet";
    pet.page = "index.html";
    pet.title = "KAVRO pet test";
    pet.width = 200;
    pet.height = 200;
    if (auto created = app.create_window(pet); !created) print_line("STEP-ERROR " + created.error());
  } else if (verb == "tray") {
    if (auto built = kavro::build_tray(app, {}); !built) print_line("STEP-ERROR " + built.error());
  } else if (verb == "connected") {
    std::thread([&app, on = rest == "on"] {
      if (auto state = app.state<kavro::SharedState>()) state->set_connected_flag(on);
      else kavro::show_connected(app, on);
    }).join();
  } else if (verb == "stale") {
    // A picture asked for with a value the flag no longer holds, as a
    // writer overtaken by another would ask.
    std::thread([&app, on = rest == "on"] { kavro::show_connected(app, on); }).join();
  } else if (verb == "drain") {
    app.post([] { print_line("DRAINED"); });
  } else if (verb == "eval") {
    auto split = rest.find(' ');
    if (auto* w = app.window(rest.substr(0, split))) w->run_script(rest.substr(split + 1));
  }
  print_line("STEP-DONE " + verb);
}

}  // namespace

int main(int argc, char** argv) {
  kavro::CommandEnv env(runtime());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--folder-launcher") env.folder_opener = kavro::Opener(std::vector<kavro::Launcher>{kavro::Launcher{argv[i + 1], {}}});
  }
  g_dispatcher = std::make_shared<kavro::CommandDispatcher>(std::move(env));
  // The relay probe of refresh_state stays on loopback.
  kavro::set_relay_list({"127.0.0.254"});

  kavro::RunOptions options;
  options.assets = &kavro::TEST_ASSET_TABLE;
  options.dispatch = test_command;
  // The crash test ends the web process a second time after the pages
  // were loaded again and answered; on a busy machine that alone can take
  // longer than the program's 10 s.
  options.page_quick_repeat = std::chrono::seconds(120);
  options.setup = [](App& app, std::uint64_t) -> kavro::Status {
    kavro::attach_window_handlers(app);
    // Steps from standard input, on the main thread.
    kavro::testing::read_steps(app, run_step);
    return {};
  };
  kavro::run_app_with(std::move(options));
}
