#include "state/dns_backup_file.h"

#include "platform/base/utf8_text.h"
#include "state/file_io.h"

namespace kavro {

BackupFileRead read_backup_file_checked(const std::filesystem::path& path) {
  auto text = read_state_file(path);
  if (!text) {
    if (text.error().kind == StateFileRefusal::Kind::Foreign) return {{}, std::move(text.error().text)};
    return {};
  }
  if (!is_utf8(*text)) return {};
  return {parse_saved_backups(*text).value_or(std::vector<DnsBackup>{}), std::nullopt};
}

std::vector<DnsBackup> read_backup_file(const std::filesystem::path& path) {
  return read_backup_file_checked(path).list;
}

Status write_backup_file(const std::filesystem::path& path, const std::vector<DnsBackup>& list) {
  return write_file_atomically(path, backups_to_json(list));
}

}  // namespace kavro
