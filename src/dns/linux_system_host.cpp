// The machine itself behind LinuxHost.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "dns/command_runner.h"
#include "dns/linux_host.h"
#include "dns/resolv_conf.h"
#include "platform/base/ascii_text.h"
#include "platform/base/os_error.h"

namespace kavro {
namespace {

// nmcli's exit status for "connection, device or access point does not exist".
constexpr int kNmcliNotFound = 10;

// Forwards most queries to the free functions that reach the machine. It keeps the options for the
// resolv.conf paths and rewrite, and for the optional clock.
class SystemHost final : public LinuxHost {
 public:
  explicit SystemHost(SystemHostOptions options) : options_(std::move(options)) {}

  Result<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    return run_command(program, args);
  }
  Result<std::string> run_within(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) override {
    // A caller's limit can shorten kProgramTimeLimit but never lengthen it; a larger limit is cut
    // down to it.
    return run_command(program, args, std::min(limit, kProgramTimeLimit));
  }
  bool resolved_active() override { return kavro::resolved_active(); }
  std::optional<std::string> default_route_device() override { return kavro::default_route_device(); }
  std::optional<std::string> nm_connection_uuid(const std::string& device) override {
    return kavro::nm_connection_uuid(device);
  }
  NmDns nm_connection_dns(const std::string& uuid) override { return kavro::nm_connection_dns(uuid); }
  Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                                 const std::function<void()>& before_reapply) override {
    return kavro::nm_apply_dns(uuid, change, before_reapply);
  }
  Result<NmProfileState> nm_profile_state(const std::string& uuid) override {
    // NetworkManager taken off the machine: nothing is left to hand back.
    if (!nm_installed()) return NmProfileState::NoNetworkManager;
    // run_program is used rather than run() so that the exit code, the stderr text and a timeout
    // can be told apart.
    auto outcome = run_program("nmcli", {"-g", "connection.uuid", "connection", "show", uuid});
    if (!outcome) return fail(fmt::format("nmcli could not be run: {}", outcome.error()));
    if (outcome->timed_out) return fail(time_limit_text("nmcli", kProgramTimeLimit));
    // Results are checked in this order: success, then exit 10 as Gone, then the trimmed stderr,
    // then the exit code. A missing exit code means nmcli did not exit normally.
    if (outcome->ok()) return NmProfileState::Exists;
    if (outcome->exit_code == kNmcliNotFound) return NmProfileState::Gone;
    auto err = std::string(trim_ascii_space(lossy_utf8(outcome->err)));
    if (!err.empty()) return fail(err);
    if (!outcome->exit_code) return fail("nmcli failed (killed)");
    return fail(fmt::format("nmcli failed (exit {})", *outcome->exit_code));
  }
  Status resolved_flush_caches() override {
    // Most switches ask for a flush whatever the method; on a machine
    // without systemd-resolved that is a spawn that can only fail.
    if (!program_installed("resolvectl")) {
      return fail(fmt::format("resolvectl could not be run: {}", os_error_text(ENOENT)));
    }
    // Otherwise the base runs `resolvectl flush-caches` through run().
    return LinuxHost::resolved_flush_caches();
  }
  std::optional<std::string> read_resolv_conf() override {
    // The file comes from the configured setup, not a fixed path.
    std::ifstream in(options_.resolv_conf.file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error partway through gives none rather than part of the file. The text is passed
    // through lossy_utf8, so bytes that are not valid UTF-8 do not fail the read.
    if (in.bad()) return std::nullopt;
    return lossy_utf8(text.str());
  }
  Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) override {
    return kavro::rewrite_resolv_conf(servers, keep, options_.resolv_conf);
  }
  bool resolv_conf_rewritten() override { return kavro::resolv_conf_rewritten(options_.resolv_conf); }
  ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) override {
    // Uses the default settings: the built-in probe domain and the two-second wait.
    return kavro::probe_relay(relay, port);
  }
  std::chrono::steady_clock::time_point now() override {
    // An empty clock option falls back to the real steady clock.
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }

 private:
  SystemHostOptions options_;
};

}  // namespace

std::unique_ptr<LinuxHost> make_system_host(SystemHostOptions options) {
  return std::make_unique<SystemHost>(std::move(options));
}

std::unique_ptr<LinuxHost> make_system_host(MonotonicClock clock) {
  SystemHostOptions options;
  // Every other option keeps its default, so the resolv.conf setup is the default one.
  options.clock = std::move(clock);
  return make_system_host(std::move(options));
}

}  // namespace kavro
