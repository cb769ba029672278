#pragma once
// dns_backup.json on disk.
#include <filesystem>
#include <vector>

#include "platform/result.h"
#include "state/dns_backup.h"

namespace kavro {

// The list in the file at path; empty when it is missing, unreadable or
// malformed.
std::vector<DnsBackup> read_backup_file(const std::filesystem::path& path);

// Replaces the file at path with the list (mode 0600).  The error is the
// system's text, "{} (os error {})".
Status write_backup_file(const std::filesystem::path& path, const std::vector<DnsBackup>& list);

}  // namespace kavro
