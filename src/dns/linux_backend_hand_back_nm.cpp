// Handing a NetworkManager profile back: only what still holds what the switch
// set.
#include "dns/linux_backend.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/linux_backend_servers.h"
#include "dns/net_queries_parse.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/dns_control.h"

namespace kavro {

namespace {

// A profile's change as nmcli's settings, for the log.
std::string nm_change_text(const NmDnsChange& change) {
  std::vector<std::string> parts;
  const auto list = [](const std::vector<std::string>& servers) {
    return servers.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(servers, ","));
  };
  if (change.servers) parts.push_back("ipv4.dns " + list(*change.servers));
  if (change.ignore_auto)
    parts.push_back(std::string("ipv4.ignore-auto-dns ") + (*change.ignore_auto ? "yes" : "no"));
  if (change.ignore_auto6) {
    parts.push_back(std::string("ipv6.ignore-auto-dns ") + (*change.ignore_auto6 ? "yes" : "no"));
  }
  if (change.servers6) parts.push_back("ipv6.dns " + list(*change.servers6));
  if (change.priority) parts.push_back(fmt::format("ipv4.dns-priority {}", *change.priority));
  if (parts.empty()) return "no change, reapplied";
  return fmt::format("{}, reapplied", fmt::join(parts, ", "));
}

}  // namespace

using backend_servers::contains;
using backend_servers::names_a_relay;
using backend_servers::restorable;

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back_nm(const DnsBackup& b, DisconnectMode mode,
                                                        const std::vector<std::string>& servers) {
  // Each group of settings goes back only while it still holds what the
  // switch set: the IPv4 servers with their ignore-auto flag (the relays),
  // the DNS priority (kNmRelayDnsPriority), the IPv6 servers with their
  // flag (none, the network's ignored).  What the user changed since
  // stays theirs; a flag the switch set stays the switch's when the user
  // changed only the servers beside it, and goes back.
  const auto configured = host_->nm_connection_dns(b.interface);
  const bool ipv4_ours = names_a_relay(configured.servers, b);
  const bool priority_ours = configured.priority == kNmRelayDnsPriority;
  const bool ipv6_ours = configured.ignore_auto6 && configured.servers6.empty();
  // A flag that says to ignore the network's servers, beside servers the
  // user set while connected: the switch's when the backup recorded it
  // off, and never left where it leaves the profile without any server.
  const bool flag_ours = !ipv4_ours && configured.ignore_auto && (!b.ignore_auto || configured.servers.empty());
  const bool flag6_ours = !ipv6_ours && configured.ignore_auto6 && !b.ignore_auto6;
  // A profile changed back while its device still uses the relays needs a
  // reapply, whatever it holds.
  const auto relays_in_use = [&] {
    const auto applied = host_->nm_applied_dns(b.interface);
    return applied && names_a_relay(*applied, b);
  };
  if (!ipv4_ours && !flag_ours && !priority_ours && !flag6_ours && !relays_in_use()) {
    log::info(log::target::dns_linux,
              "dns: the NetworkManager connection {} holds nothing the client set; nothing to hand back",
              b.interface);
    HandBack outcome{true, {}, {}};
    outcome.wrote = "the profile holds nothing the client set; nothing written";
    return outcome;
  }
  NmDnsChange change;
  if (ipv4_ours) {
    bool ignore_auto = mode == DisconnectMode::Public     ? true
                       : mode == DisconnectMode::Previous ? b.ignore_auto
                                                          : false;
    // Servers that were left out must not leave the profile with none.
    if (mode == DisconnectMode::Previous && servers.empty() && !b.servers.empty()) ignore_auto = false;
    change.servers = servers;
    change.ignore_auto = ignore_auto;
  } else {
    if (flag_ours) change.ignore_auto = false;
    log::info(
        log::target::dns_linux,
        "dns: the DNS servers of {} were changed since the switch (now {}); they are left as they are{}", b.interface,
        configured.servers.empty() ? std::string("none") : fmt::format("{}", fmt::join(configured.servers, ", ")),
        flag_ours ? ", and the network's servers are taken beside them again" : "");
  }
  if (priority_ours) {
    change.priority = b.dns_priority;
  } else if (b.dns_priority && configured.priority != *b.dns_priority) {
    log::info(log::target::dns_linux, "dns: the DNS priority of {} was changed since the switch (now {}); it is left",
              b.interface, configured.priority);
  }
  if (ipv6_ours) {
    change.ignore_auto6 = b.ignore_auto6;
    if (b.servers6) change.servers6 = restorable(*b.servers6, b);
  } else {
    if (flag6_ours) change.ignore_auto6 = false;
    log::info(log::target::dns_linux,
              "dns: the IPv6 DNS settings of {} were changed since the switch; they are left{}", b.interface,
              flag6_ours ? ", and the network's IPv6 servers are taken beside them again" : "");
  }

  // The device must be off the relays and on the servers the profile now
  // gives it: its own, and the network's when it takes them.  A reapply
  // that comes right after a new lease can leave the device with none.
  const auto own = change.servers ? *change.servers : configured.servers;
  const bool from_network = !change.ignore_auto.value_or(configured.ignore_auto);
  const auto taken = [&](const std::vector<std::string>& in_use) {
    if (names_a_relay(in_use, b)) return false;
    if (!std::all_of(own.begin(), own.end(), [&](const std::string& s) { return contains(in_use, s); })) return false;
    if (!from_network) return true;
    if (std::any_of(in_use.begin(), in_use.end(), [&](const std::string& s) { return !contains(own, s); }))
      return true;
    // Nothing beyond the profile's own in use: right only when the lease
    // (if any) names no other server.
    const auto lease = host_->nm_lease_dns(b.interface);
    return !lease ||
           std::all_of(lease->begin(), lease->end(), [&](const std::string& s) { return contains(in_use, s); });
  };
  auto r = nm_apply(b.interface, change, true, taken);
  if (!r) return {false, {}, nm_refusal(r.error()).value_or(r.error())};
  HandBack outcome{true, own, {}};
  outcome.wrote = fmt::format("the profile given {}", nm_change_text(change));
  return outcome;
}

std::optional<std::string> LinuxDnsBackend::nm_refusal(const std::string& error) {
  if (!host_->nm_running()) {
    return "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not handed "
           "back. Try again once NetworkManager runs.";
  }
  if (is_permission_refusal(error)) {
    return std::string(kNmPermissionNeeded);
  }
  return std::nullopt;
}

}  // namespace kavro
