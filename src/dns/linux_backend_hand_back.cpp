// Handing a backup back the way it was made: /etc/resolv.conf,
// systemd-resolved, or a NetworkManager profile (the last two strategies in
// files of their own).
#include "dns/linux_backend.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/linux_backend_servers.h"
#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "dns/resolv_conf.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/dns_control.h"

namespace kavro {

using backend_servers::names_a_relay;
using backend_servers::public_resolvers;
using backend_servers::restorable;

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back(const DnsBackup& b, DisconnectMode mode) {
  const auto servers = restorable(disconnect_servers(mode, b.servers), b);

  const auto method = backup_method(b);
  if (method == DnsBackupKind::ResolvConf) {
    // Neither a saved copy nor a file of ours, and no relay in the file:
    // the switch never got as far as the file, and there is nothing to undo
    // (nor a reason to ask for a password).
    if (!host_->resolv_conf_rewritten() &&
        !names_a_relay(resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string())), b)) {
      log::info(log::target::dns_linux, "dns: /etc/resolv.conf holds nothing the client wrote; nothing to hand back");
      HandBack outcome{true, {}, {}};
      outcome.wrote = "the file holds nothing the client wrote; nothing written";
      return outcome;
    }
    if (mode == DisconnectMode::Public) {
      auto r = host_->rewrite_resolv_conf(servers, false);
      if (!r) return {false, {}, r.error()};
      HandBack outcome{true, servers, {}};
      outcome.wrote = fmt::format("the file written with {}", fmt::join(servers, ", "));
      return outcome;
    }
    auto r = host_->rewrite_resolv_conf({}, false);
    if (!r) return {false, {}, r.error()};
    if (*r) {
      HandBack outcome{true, servers, {}};
      outcome.wrote = "the saved file moved back";
      return outcome;
    }
    // No saved file to move back: the public resolvers are written instead.
    auto fallback = public_resolvers();
    auto again = host_->rewrite_resolv_conf(fallback, false);
    if (!again) return {false, {}, again.error()};
    HandBack outcome{true, fallback, {}};
    outcome.wrote = fmt::format("no saved file; the file written with {}", fmt::join(fallback, ", "));
    return outcome;
  }

  if (method == DnsBackupKind::NmConnection) {
    // Only a UUID names one profile: nmcli would take any other text for a
    // profile's name.
    if (!is_nm_uuid(b.interface)) {
      return {false, {}, fmt::format("{} is not a NetworkManager connection", b.interface)};
    }
    auto state = host_->nm_profile_state(b.interface);
    if (!state) {
      return {false,
              {},
              nm_refusal(state.error())
                  .value_or(fmt::format("NetworkManager could not be asked about the connection ({}). Try to "
                                        "disconnect again in a moment.",
                                        state.error()))};
    }
    if (*state == NmProfileState::Exists) return hand_back_nm(b, mode, servers);
    return hand_back_past_nm(b, mode, servers, *state == NmProfileState::NoNetworkManager);
  }

  // The name comes from dns_backup.json; one that starts with "-" would be
  // read by resolvectl as an option.
  if (!is_safe_device_name(b.interface)) {
    return {false, {}, fmt::format("{} is not a network interface name", b.interface)};
  }
  auto reverted = host_->resolved_revert(b.interface);
  if (!reverted) return {false, {}, resolved_refusal(b.interface, reverted.error())};
  if (*reverted == LinkState::Gone) {
    log::warn(log::target::dns_linux, "dns: {} no longer exists; its backup is dropped", b.interface);
    HandBack outcome{true, {}, {}};
    outcome.wrote = "the link no longer exists; nothing written";
    return outcome;
  }
  // A revert leaves the link without servers of its own until its network
  // daemon sets them again, which it may never do: unless the choice is the
  // public resolvers, the servers it had before the relays go back.
  const auto set = mode == DisconnectMode::Dhcp ? restorable(b.servers, b) : servers;
  if (!set.empty()) {
    if (auto r = host_->resolved_set_dns(b.interface, set); !r) {
      return {false, {}, resolved_refusal(b.interface, r.error())};
    }
  }
  HandBack outcome{true, servers, {}};
  outcome.wrote = set.empty() ? std::string("reverted")
                              : fmt::format("reverted, then given {}", fmt::join(set, ", "));
  return outcome;
}

std::string LinuxDnsBackend::resolved_refusal(const std::string& link, const std::string& error) {
  if (!host_->resolved_active()) {
    return fmt::format(
        "systemd-resolved manages the DNS of {} but is not running now, so the DNS was not handed back. Try again "
        "once systemd-resolved runs.",
        link);
  }
  if (is_permission_refusal(error)) {
    return fmt::format("Administrator permission is needed to change the DNS settings of {}.", link);
  }
  return fmt::format("systemd-resolved could not hand the DNS of {} back ({}). Try to disconnect again in a moment.",
                     link, error);
}

}  // namespace kavro
