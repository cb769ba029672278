#pragma once
// One look at the machine's network and DNS, as the IP watch needs it.
#include <string>

namespace kavro {

class SharedState;
struct DnsControl;

struct NetworkState {
  // The system DNS points at a relay.
  bool on_relays = false;
  // The relays are wanted, the client switched the DNS (its backup file
  // exists), the default route runs over a direct interface, and yet the
  // DNS is not on the relays: a newly joined network whose DNS was never
  // switched.
  bool moved = false;
  // The default-route device, as the backend names it.
  std::string interface;
  bool operator==(const NetworkState&) const = default;
};

// Blocking: asks the DNS backend (up to five calls; putting the alternate
// relay port back when the DNS is on the relays) and looks at the backup
// file.  A state without a backend reads as all false.
NetworkState read_network_state(SharedState& state);

// The DNS backup file exists: the client switched the DNS and has not
// handed it back.
bool dns_backup_exists(const DnsControl& dns);

}  // namespace kavro
