#pragma once
// Everything done to the machine's DNS goes through this interface.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "state/disconnect_mode.h"
#include "state/dns_backup.h"

namespace kavro {

// Receives the whole backup list each time a switch changes it.
using BackupSink = std::function<void(const std::vector<DnsBackup>& list)>;

// The changes (enable, disable, reapply_alt_port) are not ordered against
// each other here: callers go through DnsControl (dns_control.h), which
// runs one at a time.  The queries may run at any time.
class DnsBackend {
 public:
  virtual ~DnsBackend() = default;

  // Points the default-route connection's DNS at the relays and records a
  // backup of what it replaced.
  virtual Result<std::string> enable() = 0;
  // Hands back every recorded configuration as the choice says.
  virtual Result<std::string> disable(DisconnectMode mode) = 0;
  // The default-route device, or "network".
  virtual std::string interface_name() = 0;
  virtual std::vector<std::string> previous_dns() = 0;
  virtual std::vector<std::string> current_dns() = 0;
  virtual bool dns_on_relays() = 0;
  // The default-route device unless it is a tunnel or virtual one.
  virtual std::optional<std::string> direct_interface() = 0;
  // A copy of the backup list, taken under its lock.
  virtual std::vector<DnsBackup> backups() = 0;
  // Replaces the whole backup list.
  virtual void set_backups(std::vector<DnsBackup> list) = 0;
  virtual Status flush_cache() = 0;
  virtual void reapply_alt_port() = 0;
  // A switch hands every new state of its list to the sink at once: a
  // backup it records before the switch changes the machine, each one it
  // hands back as soon as that is done.  So a run that ends at any step
  // leaves what is needed to hand the DNS back.
  virtual void set_backup_sink(BackupSink sink) = 0;
};

}  // namespace kavro
