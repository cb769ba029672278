// Times the app-state snapshot on the Linux backend and lets run.sh count
// the programs it starts: the snapshot as the program takes it (network
// reads shared by the backend's four questions) and with every question
// reading for itself, against the floor (the programs of one shared
// snapshot run by a shell script).  Runs inside the system test bed
// (tests/helpers/bed/bed.sh); run.sh drives it.
//
//   kavro_snapshot_bench snapshot shared|separate DIR   one snapshot
//   kavro_snapshot_bench connect|disconnect DIR         switch the DNS
//   kavro_snapshot_bench time DIR ROUNDS FLOOR          the medians

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state_view.h"
#include "app/shared_network_reads.h"
#include "dns/linux_backend.h"
#include "state/dns_control.h"
#include "state/relay_list.h"
#include "state/shared_state.h"

#include "../floor_timing.h"

namespace {

using kavro::bench::Clock;
using kavro::bench::median;
using kavro::bench::ms_since;
using kavro::bench::run_script;

std::unique_ptr<kavro::SharedState> open_state(const std::filesystem::path& dir, bool shared) {
  auto host = kavro::make_system_host();
  if (shared) host = kavro::share_network_reads(std::move(host));
  kavro::SharedStateInit init;
  init.config_dir = dir;
  init.dns = kavro::create_dns_control(dir, kavro::DisconnectMode::Previous,
                                       std::make_unique<kavro::LinuxDnsBackend>(std::move(host)));
  return std::make_unique<kavro::SharedState>(std::move(init));
}

int time_rounds(const std::filesystem::path& dir, int rounds, const std::string& floor) {
  const auto empty = (dir / "empty.sh").string();
  std::fclose(std::fopen(empty.c_str(), "w"));
  auto shared = open_state(dir, true);
  auto separate = open_state(dir, false);
  std::vector<double> with, without, floors, shell;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    (void)kavro::state_snapshot(*shared);
    with.push_back(ms_since(t));
    t = Clock::now();
    (void)kavro::state_snapshot(*separate);
    without.push_back(ms_since(t));
    shell.push_back(run_script(empty));
    floors.push_back(run_script(floor));
  }
  const double sh = median(shell);
  const double f = median(floors) - sh;
  const char* method = std::getenv("BED_MODE") ? std::getenv("BED_MODE") : "?";
  const char* when = std::getenv("SNAPSHOT_STATE") ? std::getenv("SNAPSHOT_STATE") : "?";
  std::printf("%-9s %-13s shared %7.1f ms   separate %7.1f ms   floor %7.1f ms   shared/floor %5.2f\n", method, when,
              median(with), median(without), f, median(with) / f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* r1 = std::getenv("BED_RELAY1");
  const char* r2 = std::getenv("BED_RELAY2");
  if (!r1 || !r2 || !kavro::set_relay_list({r1, r2})) {
    std::fprintf(stderr, "run inside tests/helpers/bed/bed.sh\n");
    return 2;
  }
  if (argc < 3) return 2;
  const std::string what = argv[1];
  if (what == "snapshot" && argc == 4) {
    auto state = open_state(argv[3], std::string(argv[2]) == "shared");
    auto view = kavro::state_snapshot(*state);
    std::printf("%s\n", kavro::app_state_view_json(view).dump().c_str());
    return 0;
  }
  if (what == "connect" || what == "disconnect") {
    auto state = open_state(argv[2], false);
    auto done = what == "connect" ? state->dns.backend->enable() : kavro::disable_dns(state->dns);
    kavro::save_dns_backups(state->dns);
    if (!done) std::fprintf(stderr, "%s failed: %s\n", what.c_str(), done.error().c_str());
    return done ? 0 : 1;
  }
  if (what == "time" && argc == 5) return time_rounds(argv[2], std::atoi(argv[3]), argv[4]);
  return 2;
}
