// Times a full connect and a full disconnect of the Linux DNS backend
// against the floor: shell scripts that run the very same programs with the
// same arguments, one after another, and nothing else.  Runs inside the
// system test bed (tests/testbed/bed.sh); run.sh drives it.
//
//   kavro_dns_backend_bench connect DIR      one connect, backups saved in DIR
//   kavro_dns_backend_bench disconnect DIR   one disconnect from DIR's backups
//   kavro_dns_backend_bench time DIR ROUNDS FLOOR_CONNECT FLOOR_DISCONNECT
#include <fcntl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dns/linux_backend.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kavro::DisconnectMode;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kavro::DnsControl open(const std::filesystem::path& dir) {
  return kavro::create_dns_control(dir, DisconnectMode::Previous,
                                   std::make_unique<kavro::LinuxDnsBackend>());
}

bool do_connect(kavro::DnsControl& control) {
  auto r = control.backend->enable();
  kavro::save_dns_backups(control);
  if (!r) std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
  return r.has_value();
}

bool do_disconnect(kavro::DnsControl& control) {
  auto r = kavro::disable_dns(control);
  if (!r) std::fprintf(stderr, "disconnect failed: %s\n", r.error().c_str());
  return r.has_value();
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

int time_rounds(const std::filesystem::path& dir, int rounds, const std::string& floor_on,
                const std::string& floor_off) {
  const auto empty = (dir / "empty.sh").string();
  std::fclose(std::fopen(empty.c_str(), "w"));
  std::vector<double> on, off, fon, foff, shell;
  auto control = open(dir);
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    if (!do_connect(control)) return 1;
    on.push_back(ms_since(t));
    t = Clock::now();
    if (!do_disconnect(control)) return 1;
    off.push_back(ms_since(t));
    shell.push_back(run_script(empty));
    fon.push_back(run_script(floor_on));
    foff.push_back(run_script(floor_off));
  }
  // The floor scripts pay for starting one shell each; the backend does not.
  const double sh = median(shell);
  const double b_on = median(on), b_off = median(off);
  const double f_on = median(fon) - sh, f_off = median(foff) - sh;
  std::printf("%-10s %8s %10s %10s %7s\n", "method", "step", "backend", "floor", "ratio");
  const char* method = std::getenv("BED_MODE") ? std::getenv("BED_MODE") : "?";
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "connect", b_on, f_on, b_on / f_on);
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "disconn.", b_off, f_off, b_off / f_off);
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "both", b_on + b_off, f_on + f_off,
              (b_on + b_off) / (f_on + f_off));
  std::printf("(medians of %d rounds; an empty shell run, %.1f ms, taken off the floor)\n", rounds, sh);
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
  const std::filesystem::path dir = argv[2];
  if (what == "connect") {
    auto control = open(dir);
    return do_connect(control) ? 0 : 1;
  }
  if (what == "disconnect") {
    auto control = open(dir);
    return do_disconnect(control) ? 0 : 1;
  }
  if (what == "time" && argc == 6) return time_rounds(dir, std::atoi(argv[3]), argv[4], argv[5]);
  return 2;
}
