// The client's run loop with the program's own pages, commands and setup,
// in a test configuration: the service at the test build's loopback
// address, trusted through the test build's authority only, and a DNS
// backend that only records.  It also shows the tray pop-up on request:
// on this desktop no click on the tray icon does, and the toolkit hides a
// hidden window again when another program maps it.  Lines on standard
// input drive it, on the main thread:
//   show LABEL   show the window and give it the focus
//   quit         end the application with exit code 0
// Each line is answered with "STEP-DONE <verb>" on standard output.
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "support/step_lines.h"
#include "platform/runtime.h"
#include "platform/web_window.h"
#include "support/recording_backend.h"
#include "state/relay_list.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
namespace testing {
std::string_view road_test_authority();
}
}  // namespace kavro

namespace {

using kavro::App;

void run_step(App& app, const std::string& verb, const std::string& rest) {
  kavro::testing::window_step(app, verb, rest);
  kavro::testing::print_line("STEP-DONE " + verb);
}

}  // namespace

int main() {
  static kavro::Runtime runtime;
  auto dispatcher = std::make_shared<kavro::CommandDispatcher>(kavro::CommandEnv(runtime));
  // The relay probe of the app-state view stays on loopback.
  kavro::set_relay_list({"127.0.0.254"});

  kavro::RunOptions options;
  options.assets = &kavro::ASSET_TABLE;
  options.dispatch = kavro::command_handler(dispatcher);
  options.setup = [](App& app, std::uint64_t generation) -> kavro::Status {
    kavro::SetupOptions setup;
    setup.runtime = &runtime;
    setup.make_backend = [] { return std::make_unique<kavro::testing::RecordingBackend>(); };
    setup.service_base_url = KAVRO_PAGES_SERVICE_URL;
    setup.service_roots = std::string(kavro::testing::road_test_authority());
    // The watchers would ask the service on their own schedule.
    setup.start_tasks = false;
    auto done = kavro::setup_app(app, generation, setup);
    if (!done) return done;
    kavro::testing::read_steps(app, run_step);
    return {};
  };
  kavro::run_app_with(std::move(options));
}
