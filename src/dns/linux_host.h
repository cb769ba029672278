#pragma once
// What the Linux backend needs of the machine: the programs it runs, the
// network queries built on them, /etc/resolv.conf, the relay probe and the
// monotonic clock.  The backend gets one of these at construction; the
// real one (make_system_host) reaches the machine, tests give their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/linux_probe.h"
#include "dns/net_queries.h"
#include "platform/result.h"

namespace kavro {

// What nmcli says of a connection profile.
enum class NmProfileState : std::uint8_t {
  Exists,
  Gone,  // NetworkManager answered that no such profile exists
};

class LinuxHost {
 public:
  virtual ~LinuxHost() = default;

  // One external program: its trimmed output, or the error text.
  virtual Result<std::string> run(const std::string& program,
                                  const std::vector<std::string>& args) = 0;

  virtual bool resolved_active() = 0;
  virtual std::optional<std::string> default_route_device() = 0;
  virtual std::optional<std::string> nm_connection_uuid(const std::string& device) = 0;
  virtual NmDns nm_connection_dns(const std::string& uuid) = 0;
  virtual Status nm_apply_dns(const std::string& uuid, const std::vector<std::string>& servers,
                              bool ignore_auto, bool ignore_auto6) = 0;
  // Whether the profile still exists; an error text when NetworkManager
  // could not be asked (not running, nmcli missing, ...).
  virtual Result<NmProfileState> nm_profile_state(const std::string& uuid) = 0;

  // The text of /etc/resolv.conf; none when it cannot be read.
  virtual std::optional<std::string> read_resolv_conf() = 0;
  // The privileged rewrite: true done, false no saved file to move back.
  virtual Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) = 0;

  virtual ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The machine itself, through the command runner and the network queries;
// the clock is the monotonic clock unless a test gives its own.
std::unique_ptr<LinuxHost> make_system_host(MonotonicClock clock = {});

}  // namespace kavro
