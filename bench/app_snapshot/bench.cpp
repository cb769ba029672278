// Times the app-state snapshot on the Linux backend and lets run.sh count
// the programs it starts: the snapshot as the program takes it (network
// reads shared by the backend's four questions) and with every question
// reading for itself, against the floor (the programs of one shared
// snapshot run by a shell script).  Runs inside the system test bed
// (tests/testbed/bed.sh); run.sh drives it.
//
//   kavro_snapshot_bench snapshot shared|separate DIR   one snapshot
//   kavro_snapshot_bench connect|disconnect DIR         switch the DNS
//   kavro_snapshot_bench time DIR ROUNDS FLOOR          the medians
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<kavro::SharedState> open_state(const std::filesystem::path& dir, bool shared) {
  auto host = kavro::make_system_host();
  if (shared) host = kavro::share_network_reads(std::move(host));
  kavro::SharedStateInit init;
  init.config_dir = dir;
  init.dns = kavro::create_dns_control(dir, kavro::DisconnectMode::Previous,
                                       std::make_unique<kavro::LinuxDnsBackend>(std::move(host)));
  return std::make_unique<kavro::SharedState>(std::move(init));
}

// Runs /bin/sh SCRIPT with no input and its output discarded.
double run_script(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string sh = "/bin/sh";
  std::vector<char*> argv = {sh.data(), const_cast<char*>(script.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, sh.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return took;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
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
  std::printf("%-9s %-13s shared %7.1f ms   separate %7.1f ms   floor %7.1f ms   shared/floor %5.2f\n", method,
              when, median(with), median(without), f, median(with) / f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* r1 = std::getenv("BED_RELAY1");
  const char* r2 = std::getenv("BED_RELAY2");
  if (!r1 || !r2 || !kavro::set_relay_list({r1, r2})) {
    std::fprintf(stderr, "run inside tests/testbed/bed.sh\n");
    return 2;
  }
  if (argc < 3) return 2;
  const std::string what = argv[1];
  if (what == "snapshot" && argc == 4) {
    auto state = open_state(argv[3], std::string(argv[2]) == "shared");
    auto view = kavro::state_snapshot(*state);
    std::printf("%s\n", kavro::write_app_state_view(view).c_str());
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
