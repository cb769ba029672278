#pragma once
// dns_backup.json on disk.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "state/dns_backup.h"

namespace kavro {

// The list in the file at path; empty when it is missing, unreadable,
// malformed or another account's.
std::vector<DnsBackup> read_backup_file(const std::filesystem::path& path);

// The same, saying why a file that is there is not used at all: it belongs
// to another account (after following links), whose servers are never put
// back into the system's resolver.
struct BackupFileRead {
  std::vector<DnsBackup> list;
  std::optional<std::string> refused;  // about the file as "it"
};
BackupFileRead read_backup_file_checked(const std::filesystem::path& path);

// Replaces the file at path with the list (mode 0600).  The error is the
// system's text, "{} (os error {})".
Status write_backup_file(const std::filesystem::path& path, const std::vector<DnsBackup>& list);

}  // namespace kavro
