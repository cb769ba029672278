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
#include "dns/resolv_conf.h"
#include "platform/base/result.h"

namespace kavro {

// What became of a NetworkManager profile, or of a network interface.
enum class NmProfileState : std::uint8_t {
  Exists,
  Gone,              // NetworkManager answered that no such profile exists
  NoNetworkManager,  // nmcli is not installed (any more)
};
enum class LinkState : std::uint8_t {
  Done,  // the operation went through
  Gone,  // the interface no longer exists
};

class LinuxHost {
 public:
  virtual ~LinuxHost() = default;

  // One external program: its trimmed output, or the error text.
  virtual Result<std::string> run(const std::string& program, const std::vector<std::string>& args) = 0;
  // The same with a time limit of its own, for a question asked within a
  // shorter bound; by default run() with its usual limit.
  virtual Result<std::string> run_within(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit);

  virtual bool resolved_active() = 0;
  virtual std::optional<std::string> default_route_device() = 0;
  virtual std::optional<std::string> nm_connection_uuid(const std::string& device) = 0;
  virtual NmDns nm_connection_dns(const std::string& uuid) = 0;
  // See kavro::nm_apply_dns (before_reapply may be empty).
  virtual Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                                         const std::function<void()>& before_reapply) = 0;
  // The IPv4 DNS servers NetworkManager has applied to the profile's device
  // (`nmcli -g GENERAL.STATE,IP4.DNS connection show UUID` run with run()):
  // what the resolver is given, which a reapply may not have changed.  None
  // when the profile is not active or nmcli fails.
  virtual std::optional<std::vector<std::string>> nm_applied_dns(const std::string& uuid);
  //   nmcli connection up UUID, run with run().
  virtual Status nm_activate(const std::string& uuid);
  // Whether the profile still exists; an error text when NetworkManager
  // could not be asked (not running, ...).
  virtual Result<NmProfileState> nm_profile_state(const std::string& uuid) = 0;
  // The second (Unix time) in which NetworkManager was granted the DHCPv4
  // lease it now holds for the profile's device, from
  // `nmcli -g DHCP4.OPTION connection show UUID` run with run_within() and
  // `limit`; none when there is no lease (no DHCP, not active) or nmcli
  // fails or takes longer.
  virtual std::optional<std::int64_t> nm_lease_granted(const std::string& uuid, std::chrono::milliseconds limit);
  // The DNS servers of that lease (`nmcli -g DHCP4.OPTION connection show
  // UUID` run with run()); none when there is no lease or nmcli fails.
  virtual std::optional<std::vector<std::string>> nm_lease_dns(const std::string& uuid);
  // Whether NetworkManager answers at all (`nmcli -t -f RUNNING general`).
  virtual bool nm_running();
  // Whether NetworkManager is installed at all (its nmcli is).  Once it is
  // not, nothing of it comes back to replace what another way writes.
  virtual bool nm_installed();
  // Whether NetworkManager's record of the device in /run (kept from its
  // start until the machine stops, also while it is not running) says that
  // it manages the device.
  virtual bool nm_device_managed(const std::string& device);

  // systemd-resolved, through resolvectl.  The defaults build the command
  // lines and run them with run(); the link always follows "--", so that no
  // name can read as an option.
  //   resolvectl dns -- LINK: what it prints; none when it fails.
  virtual std::optional<std::string> resolved_link_dns(const std::string& link);
  //   resolvectl dns -- LINK SERVER...
  virtual Status resolved_set_dns(const std::string& link, const std::vector<std::string>& servers);
  //   resolvectl domain -- LINK ~. (the link takes every name).
  virtual Status resolved_take_all_names(const std::string& link);
  //   resolvectl dns: the links (or "Global") that have DNS servers; empty
  //   when it fails.
  virtual std::vector<std::string> resolved_links_with_servers();
  //   resolvectl dns: every link (not "Global") with the servers it lists;
  //   empty when it fails.
  virtual std::vector<ResolvedLinkDns> resolved_links_dns();
  //   resolvectl revert -- LINK; Gone when it failed because the link no longer exists.
  virtual Result<LinkState> resolved_revert(const std::string& link);
  //   resolvectl flush-caches
  virtual Status resolved_flush_caches();

  // Whether a network interface of that name exists now.
  virtual bool interface_exists(const std::string& name);

  // The text of /etc/resolv.conf; none when it cannot be read.
  virtual std::optional<std::string> read_resolv_conf() = 0;
  // The privileged rewrite: true done, false no saved file to move back.
  virtual Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) = 0;
  // Whether the rewrite has left anything in place: its saved copy of the
  // file, or its marker line at the top of the file.  Read without
  // administrator rights.
  virtual bool resolv_conf_rewritten();

  virtual ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The wall clock, to compare with the times NetworkManager reports.
  virtual std::chrono::system_clock::time_point wall_now();
  // Returns once now() has reached `when`; by default the thread sleeps.
  virtual void sleep_until(std::chrono::steady_clock::time_point when);
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The seams of the machine's host; a release build uses the defaults.
struct SystemHostOptions {
  MonotonicClock clock;         // the monotonic clock when empty
  ResolvConfSetup resolv_conf;  // the files and programs of the rewrite
};

// The machine itself, through the command runner and the network queries.
std::unique_ptr<LinuxHost> make_system_host(SystemHostOptions options = {});
// The same with only the clock given.
std::unique_ptr<LinuxHost> make_system_host(MonotonicClock clock);

}  // namespace kavro
