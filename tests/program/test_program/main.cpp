// The test program: the client's run loop in the configuration a
// whole-program suite asks for with its options (options.h), driven by
// lines on standard input (steps.h).  The program's release build has
// none of this: its service, authority and timings are its own.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "pet/pet_window.h"
#include "platform/base/runtime.h"
#include "shell/window_actions.h"
#include "state/relay_list.h"
#include "helpers/recording_backend.h"
#include "test_program/options.h"
#include "test_program/page_commands.h"
#include "test_program/steps.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
extern const AssetTable TEST_ASSET_TABLE;
namespace testing {
// Made at build time with the service's certificate the suites use.
std::string_view test_authority();
}  // namespace testing
}  // namespace kavro

namespace {

// The page commands, once made: the program's own setup takes the slow
// disk's hook before they exist.
kavro::testing::PageCommands* slow_disk_owner = nullptr;

using namespace kavro;
using namespace kavro::testing;

// The blocking pool of the test setups: small, so that the desktop test's
// hold_blocking_pool can take all of it.
constexpr int kBlockingThreads = 4;

Runtime& test_runtime(bool small) {
  static Runtime runtime = small ? Runtime(Runtime::Options{2, kBlockingThreads}) : Runtime();
  return runtime;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(test_program_usage().c_str(), stdout);
    return 0;
  }
  auto parsed = parse_test_program_options(args);
  if (!parsed) {
    std::fprintf(stderr, "kavro_test_program: %s\n%s", parsed.error().c_str(), test_program_usage().c_str());
    return 2;
  }
  static const TestProgramOptions options = *parsed;
  const std::string roots(test_authority());

  RunOptions run;
  App::CommandHandler program_commands;
  Runtime* runtime = nullptr;
  if (options.setup == SetupKind::Program) {
    // The program's own run, with the test service, authority and wait.
    IpWatchTimings ip_watch;
    if (options.ip_watch_wait) ip_watch.wait = *options.ip_watch_wait;
    // The settings writes go through the slow disk of "slow_disk".
    FileWriteHooks hooks;
    hooks.before_sync = [](const std::filesystem::path& path) {
      if (slow_disk_owner != nullptr) slow_disk_owner->file_hooks().before_sync(path);
    };
    run = default_run_options(options.service_url, roots, ip_watch, std::move(hooks));
    program_commands = std::move(run.dispatch);
    runtime = &test_runtime(false);
  } else {
    // The relay probe of the app-state view stays on loopback.
    set_relay_list({"127.0.0.254"});
    runtime = &test_runtime(options.setup != SetupKind::Recording);
    CommandEnv env(*runtime);
    if (options.folder_launcher)
      env.folder_opener = Opener(std::vector<Launcher>{Launcher{*options.folder_launcher, {}}});
    program_commands = command_handler(std::make_shared<CommandDispatcher>(std::move(env)));
  }
  static PageCommands commands(std::move(program_commands), {.desktop_commands = options.setup == SetupKind::Page,
                                                             .runtime = runtime,
                                                             .blocking_threads = kBlockingThreads,
                                                             .service_url = options.service_url,
                                                             .service_roots = roots});
  slow_disk_owner = &commands;

  run.assets = options.pages == Pages::Channel ? &TEST_ASSET_TABLE : &ASSET_TABLE;
  run.dispatch = [](App& app, CommandCall& call) { return commands.handle(app, call); };
  if (options.exit_limit) run.lost_display_limit = *options.exit_limit;
  if (options.instance_wait) run.instance_wait = *options.instance_wait;
  if (options.page_quick_repeat) {
    PageRestartTimings restarts;
    restarts.quick_repeat = *options.page_quick_repeat;
    run.page_restarts = restarts;
  }
  if (options.held_page_pauses) {
    run.page_pause = [](const std::string& label, std::chrono::milliseconds wait, std::function<void()> load) {
      print_line("PAGE-PAUSE " + label + " " + std::to_string(wait.count()));
      hold_page_load(label, std::move(load));
    };
  }

  auto make_recording = [] { return std::make_unique<RecordingBackend>(); };
  switch (options.setup) {
    case SetupKind::Program:
      run.setup = [program_setup = std::move(run.setup)](App& app, std::uint64_t generation) -> Status {
        auto done = program_setup(app, generation);
        read_steps(app, commands);
        return done;
      };
      break;
    case SetupKind::Recording:
      run.setup = [roots, make_recording, runtime](App& app, std::uint64_t generation) -> Status {
        SetupOptions setup;
        setup.runtime = runtime;
        setup.make_backend = make_recording;
        setup.service_base_url = options.service_url;
        setup.service_roots = roots;
        // The watchers would ask the service on their own schedule.
        setup.start_tasks = false;
        if (auto done = setup_app(app, generation, setup); !done) return done;
        read_steps(app, commands);
        return {};
      };
      break;
    case SetupKind::Pet:
      run.setup = [make_recording](App& app, std::uint64_t generation) -> Status {
        if (auto done = basic_setup(app, generation, make_recording); !done) return done;
        pet::PetWindow::Options pet;
        // So that a test can count the watchdog's rounds.
        pet.sleep = [](std::chrono::milliseconds time) {
          print_line("WATCHDOG-SLEEPS");
          pet::sleep_whole(time);
        };
        app.manage(std::make_shared<pet::PetWindow>(app, std::move(pet)));
        read_steps(app, commands);
        return {};
      };
      break;
    case SetupKind::Page:
      run.setup = [](App& app, std::uint64_t) -> Status {
        attach_window_handlers(app);
        read_steps(app, commands);
        return {};
      };
      break;
  }
  run_app_with(std::move(run));
}
