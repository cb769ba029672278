#pragma once
// Questions to the machine's network programs (ip, systemctl, nmcli).
// None of these report errors: a failure reads as absence.  No state, no
// locks; every call blocks until its programs have ended.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dns/net_queries_parse.h"
#include "platform/base/result.h"

namespace kavro {

// True when `systemctl is-active systemd-resolved` exits 0 and prints
// exactly "active".
bool resolved_active();

// The device of the IPv4 default route with the lowest metric; none when
// there is no such route or its name would read as an option.
std::optional<std::string> default_route_device();

// The UUID of the NetworkManager connection active on `device`.
std::optional<std::string> nm_connection_uuid(const std::string& device);

// The DNS settings of a NetworkManager connection (kNmDnsFields); all
// empty, false and 0 when nmcli fails.
NmDns nm_connection_dns(const std::string& uuid);

// A change of a connection's DNS settings.  What is none is left as it is:
// ipv4.dns, ipv4.ignore-auto-dns, ipv6.ignore-auto-dns, ipv6.dns, the DNS
// priority.
struct NmDnsChange {
  std::optional<std::vector<std::string>> servers;  // ipv4.dns
  std::optional<bool> ignore_auto;                  // ipv4.ignore-auto-dns
  std::optional<bool> ignore_auto6;
  std::optional<std::vector<std::string>> servers6;  // ipv6.dns
  std::optional<std::int32_t> priority;              // ipv4.dns-priority
  bool changes_anything() const { return servers || ignore_auto || ignore_auto6 || servers6 || priority; }
};

// What nm_apply_dns did.
enum class NmApplied : std::uint8_t {
  Reapplied,  // the connection's devices were told to take the change
  Activated,  // the reapply failed; the connection was brought up again
  Inactive,   // no device holds the connection: it takes the change when it comes up
};

// Sets the connection's DNS settings (none when the change changes
// nothing), then reapplies it to its devices (or brings it up again when
// the reapply fails).  `before_reapply`, when given, runs once right before
// the devices are told (not at all when no device holds the connection).
// The error is nmcli's failure text.
Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                               const std::function<void()>& before_reapply = {});

// `nmcli connection up UUID`.
Status nm_activate(const std::string& uuid);

}  // namespace kavro
