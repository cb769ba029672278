#pragma once
// Which way the DNS of the default-route device is changed, chosen from
// what the machine offers at the moment of a switch.
#include <optional>
#include <string>

#include "state/dns_backup.h"

namespace kavro {

// What the machine offers for the default-route device.
struct DnsOffer {
  std::string device;
  // The NetworkManager profile active on the device, when NetworkManager
  // answers and manages it.
  std::optional<std::string> nm_profile;
  // NetworkManager is installed but not running, and its record from this
  // boot says that it manages the device: it is restarting or was stopped,
  // and whatever is written meanwhile it replaces when it comes back.
  bool nm_managing_but_down = false;
  bool resolved_active = false;
};

struct DnsMethodChoice {
  std::optional<DnsBackupKind> method;  // none: no way may be taken now
  std::string why;                      // the reason, for the log; when refused, the sentence for the user
};

// NetworkManager where it manages the device; no method at all where it
// manages the device but does not run; else systemd-resolved where it
// runs; else the privileged rewrite of /etc/resolv.conf.
DnsMethodChoice choose_dns_method(const DnsOffer& offer);

}  // namespace kavro
