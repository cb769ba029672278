// Times a full connect and a full disconnect of the Linux DNS backend
// against the floor: shell scripts that run the very same programs with the
// same arguments, one after another, and nothing else.  A disconnect is
// timed twice: right after the connect (where NetworkManager's lease of the
// connect may still have to settle) and some seconds after it.  Runs inside
// the system test bed (tests/helpers/bed/bed.sh); run.sh drives it.
//
//   kavro_dns_backend_bench connect DIR      one connect, backups saved in DIR
//   kavro_dns_backend_bench disconnect DIR   one disconnect from DIR's backups
//   kavro_dns_backend_bench time DIR ROUNDS FLOOR_CONNECT FLOOR_DISCONNECT
//   kavro_dns_backend_bench tries DIR N      N hand-backs right after a connect,
//                                            each judged by who answers a lookup

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dns/linux_backend.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

#include "../floor_timing.h"

namespace {

using kavro::DisconnectMode;
using kavro::bench::Clock;
using kavro::bench::median;
using kavro::bench::ms_since;
using kavro::bench::run_script;

kavro::DnsControl open(const std::filesystem::path& dir) {
  return kavro::create_dns_control(dir, DisconnectMode::Previous, std::make_unique<kavro::LinuxDnsBackend>());
}

bool do_connect(kavro::DnsControl& control) {
  auto r = kavro::enable_dns(control);
  if (!r) std::fprintf(stderr, "connect failed: %s\n", r.error().c_str());
  return r.has_value();
}

bool do_disconnect(kavro::DnsControl& control) {
  auto r = kavro::disable_dns(control);
  if (!r) std::fprintf(stderr, "disconnect failed: %s\n", r.error().c_str());
  return r.has_value();
}

int time_rounds(const std::filesystem::path& dir, int rounds, const std::string& floor_on,
                const std::string& floor_off) {
  const auto empty = (dir / "empty.sh").string();
  std::fclose(std::fopen(empty.c_str(), "w"));
  // Longer than any wait of the backend after its own change.
  constexpr auto kLater = std::chrono::seconds(4);
  std::vector<double> on, off, off_later, fon, foff, shell;
  auto control = open(dir);
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    if (!do_connect(control)) return 1;
    on.push_back(ms_since(t));
    t = Clock::now();
    if (!do_disconnect(control)) return 1;
    off.push_back(ms_since(t));
    if (!do_connect(control)) return 1;
    std::this_thread::sleep_for(kLater);
    t = Clock::now();
    if (!do_disconnect(control)) return 1;
    off_later.push_back(ms_since(t));
    std::this_thread::sleep_for(kLater);  // the next connect as a user's would come
    shell.push_back(run_script(empty));
    fon.push_back(run_script(floor_on));
    foff.push_back(run_script(floor_off));
    // The floor's hand-back is a change of another program: the next round's
    // connect starts, as the floor's did, from a network that has settled
    // (NetworkManager drops a reapply made while the lease of the change
    // before it is on its way, and the backend then brings the connection
    // up again).
    std::this_thread::sleep_for(kLater);
  }
  // The floor scripts pay for starting one shell each; the backend does not.
  const double sh = median(shell);
  const double b_on = median(on), b_off = median(off), b_later = median(off_later);
  const double f_on = median(fon) - sh, f_off = median(foff) - sh;
  std::printf("%-10s %8s %10s %10s %7s\n", "method", "step", "backend", "floor", "ratio");
  const char* method = std::getenv("BED_MODE") ? std::getenv("BED_MODE") : "?";
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "connect", b_on, f_on, b_on / f_on);
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "disconn.", b_off, f_off, b_off / f_off);
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "disc.+4s", b_later, f_off, b_later / f_off);
  std::printf("%-10s %8s %8.1fms %8.1fms %7.2f\n", method, "both", b_on + b_off, f_on + f_off,
              (b_on + b_off) / (f_on + f_off));
  std::printf(
      "(medians of %d rounds; disconn. right after the connect, disc.+4s %lld s after it, \"both\" the\n"
      " connect and the first; an empty shell run, %.1f ms, taken off the floor)\n",
      rounds, static_cast<long long>(kLater.count()), sh);
  return 0;
}

// Which server answers the bed's whoami name through the system resolver.
std::string who_answers() {
  const char* name = std::getenv("BED_WHOAMI");
  const std::string command = std::string("getent hosts ") + (name ? name : "whoami.bed.test");
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
    pclose(p);
  }
  const auto end = out.find_first_of(" \t\n");
  return end == std::string::npos ? out : out.substr(0, end);
}

// Hand-backs right after a connect: each must leave the device on the
// network's server.
int hand_back_tries(const std::filesystem::path& dir, int tries) {
  const char* network = std::getenv("BED_WHOAMI_NETWORK");
  if (!network) return 2;
  auto control = open(dir);
  int lost = 0;
  std::vector<double> off;
  for (int i = 0; i < tries; ++i) {
    if (!do_connect(control)) return 1;
    const auto t = Clock::now();
    const bool done = do_disconnect(control);
    off.push_back(ms_since(t));
    const auto who = who_answers();
    if (!done || who != network) {
      ++lost;
      std::printf("try %d: %s, answered by %s\n", i + 1, done ? "handed back" : "failed",
                  who.empty() ? "nobody" : who.c_str());
    }
    std::fflush(stdout);
    // The next connect as a user's would come.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  std::printf("%d of %d hand-backs right after a connect left the device off the network's server; median %.1f ms\n",
              lost, tries, median(off));
  return lost == 0 ? 0 : 1;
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
  if (what == "tries" && argc == 4) return hand_back_tries(dir, std::atoi(argv[3]));
  return 2;
}
