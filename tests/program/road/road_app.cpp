// The program in a test configuration, for the end-to-end road: its run
// loop, setup (the DNS backend on the machine's own programs, the
// background tasks) and commands as the release build has them, with
// three build-time differences: the desktop test's channel pages, the
// service at the test build's address, trusted through the test build's
// authority only, and a shorter wait between the IP watch's cycles.
//
// Lines on standard input drive it:
//   eval LABEL SCRIPT   run SCRIPT in the page of window LABEL
//   quit                end the application with exit code 0
// A page reports with the command "report"; each report becomes one line
// "REPORT <json>" on standard output.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "app/shared_network_reads.h"
#include "dns/linux_backend.h"
#include "platform/runtime.h"
#include "platform/web_window.h"
#include "support/step_lines.h"

namespace kavro {
extern const AssetTable TEST_ASSET_TABLE;
namespace testing {
std::string_view road_test_authority();
}
}  // namespace kavro

namespace {

using kavro::App;
using kavro::CommandCall;

kavro::Runtime& runtime() {
  static kavro::Runtime rt;
  return rt;
}

std::shared_ptr<kavro::CommandDispatcher> g_dispatcher;

bool handle(App& app, CommandCall& call) {
  if (kavro::testing::report_command(call)) return true;
  return g_dispatcher->dispatch(&app, call);
}

void run_step(App& app, const std::string& verb, const std::string& rest) {
  if (verb == "quit") {
    app.exit(0);
  } else if (verb == "eval") {
    auto split = rest.find(' ');
    if (auto* w = app.window(rest.substr(0, split))) w->run_script(rest.substr(split + 1));
  }
}

}  // namespace

int main() {
  g_dispatcher = std::make_shared<kavro::CommandDispatcher>(kavro::CommandEnv(runtime()));
  kavro::RunOptions options;
  options.assets = &kavro::TEST_ASSET_TABLE;
  options.dispatch = handle;
  options.setup = [](App& app, std::uint64_t generation) -> kavro::Status {
    kavro::SetupOptions setup;
    setup.runtime = &runtime();
    setup.make_backend = [] {
      return std::make_unique<kavro::LinuxDnsBackend>(kavro::share_network_reads(kavro::make_system_host()));
    };
    setup.service_base_url = KAVRO_ROAD_BASE_URL;
    setup.service_roots = std::string(kavro::testing::road_test_authority());
    setup.ip_watch = {.wait = std::chrono::seconds(KAVRO_ROAD_IP_WATCH_SECONDS)};
    auto done = kavro::setup_app(app, generation, setup);
    kavro::testing::read_steps(app, run_step);
    return done;
  };
  kavro::run_app_with(std::move(options));
}
