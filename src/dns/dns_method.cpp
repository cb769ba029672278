/*
 * Maps a DnsOffer to one way of changing the device's DNS, or to a refusal, in a fixed order: an
 * active NetworkManager profile, then NetworkManager down, then systemd-resolved, then the
 * resolv.conf rewrite; each result carries its reason.
 */
#include "dns/dns_method.h"

#include <fmt/format.h>

namespace kavro {

DnsMethodChoice choose_dns_method(const DnsOffer& offer) {
  if (offer.nm_profile) {
    return {DnsBackupKind::NmConnection,
            fmt::format("NetworkManager manages {} (connection {})", offer.device, *offer.nm_profile)};
  }
  // This is checked before resolved_active, because anything written while NetworkManager is down
  // is replaced when it comes back.
  if (offer.nm_managing_but_down) {
    return {std::nullopt,
            "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not changed. "
            "Try again once NetworkManager runs."};
  }
  if (offer.resolved_active) {
    return {DnsBackupKind::Interface,
            fmt::format("NetworkManager does not manage {} and systemd-resolved runs", offer.device)};
  }
  // The rewrite is the fallback, reached only when no profile exists, NetworkManager is not down
  // while managing the device, and systemd-resolved is not active.
  return {DnsBackupKind::ResolvConf,
          fmt::format("neither NetworkManager nor systemd-resolved manages the DNS of {}", offer.device)};
}

}  // namespace kavro
