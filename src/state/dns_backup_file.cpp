#include "state/dns_backup_file.h"

#include "platform/utf8_text.h"
#include "state/file_io.h"

namespace kavro {

std::vector<DnsBackup> read_backup_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text || !is_utf8(*text)) return {};
  return parse_saved_backups(*text).value_or(std::vector<DnsBackup>{});
}

Status write_backup_file(const std::filesystem::path& path, const std::vector<DnsBackup>& list) {
  return write_file_atomically(path, backups_to_json(list));
}

}  // namespace kavro
