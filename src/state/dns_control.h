#pragma once
// The DNS part of the shared state: the backend, where its backups are kept
// and the user's disconnect choice.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "state/disconnect_mode.h"
#include "state/dns_backend.h"
#include "state/guarded.h"

namespace kavro {

inline constexpr std::array<std::string_view, 2> PUBLIC_RESOLVERS = {"8.8.8.8", "1.1.1.1"};

struct DnsControl {
  std::filesystem::path backup_path;  // <config dir>/dns_backup.json
  std::unique_ptr<DnsBackend> backend;
  Guarded<DisconnectMode> disconnect_mode{DisconnectMode::Previous};
};

// Builds the block and hands the backend the backups an earlier run left in
// <dir>/dns_backup.json.  The file itself is left as it is.
DnsControl create_dns_control(const std::filesystem::path& dir, DisconnectMode mode,
                              std::unique_ptr<DnsBackend> backend);

DisconnectMode disconnect_mode_of(const DnsControl& control);
void set_disconnect_mode(DnsControl& control, DisconnectMode mode);

// Hands the DNS back as the disconnect choice says, logs the outcome and
// saves the backups that are left, whatever the outcome.
Result<std::string> disable_dns(const DnsControl& control);

// Mirrors the backend's backup list into the file: an empty list deletes it.
void save_dns_backups(const DnsControl& control);

// The servers a choice gives for one backup; empty means the network's own.
std::vector<std::string> disconnect_servers(DisconnectMode mode, const std::vector<std::string>& saved);

}  // namespace kavro
