// The program as released (its pages, commands, setup with the Linux DNS
// backend and every background task), built a second time with three
// build-time values of the end-to-end run: the service's loopback address,
// the authority that signed the test service's certificate, the only root
// it trusts, and the IP watch's wait between cycles, shortened so that the
// run sees several cycles within seconds.
#include <chrono>
#include <string>
#include <string_view>

#include "app/run_app.h"

namespace kavro::testing {
std::string_view road_test_authority();
}  // namespace kavro::testing

int main() {
  kavro::run_app_with(kavro::default_run_options(KAVRO_E2E_SERVICE_URL,
                                                std::string(kavro::testing::road_test_authority()),
                                                {.wait = std::chrono::seconds(KAVRO_E2E_IP_WATCH_SECONDS)}));
}
