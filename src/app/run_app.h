#pragma once
// The program's spine: logging, the application with its services, the
// configuration, the hooks and the event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/asset_table.h"
#include "state/file_io.h"
#include "watch/ip_watch.h"

namespace kavro {

// What a run is made of.  The program uses default_run_options(); a test
// build gives its own pages, commands and setup.
struct RunOptions {
  const AssetTable* assets = nullptr;
  App::CommandHandler dispatch;
  // The setup step: runs once on the main thread after the windows exist
  // and before the loop; gets the run generation.
  std::function<Status(App&, std::uint64_t generation)> setup;
  // Replace the context's timings of loading a page again after its web
  // process ended, and the timer of its waits.
  std::optional<PageRestartTimings> page_restarts;
  std::function<void(const std::string&, std::chrono::milliseconds, std::function<void()>)> page_pause;
  // Replaces the bound of the exit when the display ends.
  std::optional<std::chrono::seconds> lost_display_limit;
  // Replaces how long a launch waits for an instance that is ending.
  std::optional<std::chrono::seconds> instance_wait;
};

// The program's own run.  A test build of the program passes the
// service's base URL and root certificates it was built with (empty
// strings keep the build settings), may shorten the IP watch's wait and
// may slow the state's file writes down.
RunOptions default_run_options(std::string service_base_url = {}, std::string service_roots = {},
                               IpWatchTimings ip_watch = {}, FileWriteHooks file_hooks = {});

// Sets up logging and the application, runs the event loop on the main
// thread and ends the process with its exit code.
[[noreturn]] void run_app();
[[noreturn]] void run_app_with(RunOptions options);

// Hooks given to the framework.
void on_second_launch(App& app, std::vector<std::string> args, std::string cwd);
void log_page_load(App& app, const std::string& label, LoadPhase phase, const std::string& url);
void on_run_event(App& app, RunEvent event);

// build_context on a thread of its own with an 8 MiB stack; a failure to
// start that thread ends the process.
AppContext build_context_on_own_thread(const AssetTable& assets);

}  // namespace kavro
