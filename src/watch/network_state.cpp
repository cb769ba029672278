#include "watch/network_state.h"

#include <filesystem>

#include "state/shared_state.h"

namespace kavro {

bool dns_backup_exists(const DnsControl& dns) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(dns.backup_path, ec));
}

NetworkState read_network_state(SharedState& state) {
  NetworkState out;
  DnsBackend* backend = state.dns.backend.get();
  if (backend == nullptr) return out;
  out.on_relays = backend->dns_on_relays();
  // Putting the alternate port back is a change: it takes its turn with
  // the other switches.
  if (out.on_relays) reapply_dns_alt_port(state.dns);
  // The file alone does not say that the relays are wanted: an entry kept
  // for a profile that is not there to take it outlives a disconnect.
  if (wants_relays(state.dns) && dns_backup_exists(state.dns) && backend->direct_interface())
    out.moved = !backend->dns_on_relays();
  out.interface = backend->interface_name();
  return out;
}

}  // namespace kavro
