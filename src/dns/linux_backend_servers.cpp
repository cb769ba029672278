/*
 * Filters backed-up server lists down to what may be handed back, and tests whether a list names a
 * relay. A server counts as a relay when is_relay_address says so or when it is in the backup's
 * own relay list, so relays this client applied earlier still count after the relay list changes.
 */
#include "dns/linux_backend_servers.h"

#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/dns_address.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

namespace kavro::backend_servers {

std::vector<std::string> public_resolvers() { return disconnect_servers(DisconnectMode::Public, {}); }

// Entries that are not IP addresses are logged and dropped, and relays are dropped silently; the
// rest keep their order and duplicates.
std::vector<std::string> restorable(const std::vector<std::string>& servers, const DnsBackup& backup) {
  std::vector<std::string> out;
  for (const auto& s : servers) {
    if (!is_ip_address(s)) {
      log::warn(log::target::dns_linux, "dns: {} in the backup of {} is not a DNS server address; it is left out",
                debug_quoted(s), debug_quoted(backup.interface));
    } else if (!is_relay_address(s) && !contains(backup.relays, s)) {
      out.push_back(s);
    }
  }
  return out;
}

bool names_a_relay(const std::vector<std::string>& servers, const DnsBackup& backup) {
  return std::any_of(servers.begin(), servers.end(),
                     [&](const std::string& s) { return is_relay_address(s) || contains(backup.relays, s); });
}

}  // namespace kavro::backend_servers
