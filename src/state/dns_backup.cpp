#include "state/dns_backup.h"

#include <fmt/format.h>

#include <cctype>

#include "platform/debug_text.h"
#include "state/file_io.h"
#include "state/strict_json.h"

namespace kavro {
namespace {

using json = nlohmann::json;

std::optional<DnsBackup> backup_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  DnsBackup backup;
  bool has_interface = false;
  bool has_servers = false;
  for (const auto& [key, item] : value.items()) {
    if (key == "interface") {
      if (!item.is_string()) return std::nullopt;
      backup.interface = item.get<std::string>();
      has_interface = true;
    } else if (key == "servers") {
      if (!item.is_array()) return std::nullopt;
      for (const auto& server : item) {
        if (!server.is_string()) return std::nullopt;
        backup.servers.push_back(server.get<std::string>());
      }
      has_servers = true;
    } else if (key == "ignore_auto" || key == "ignore_auto6") {
      if (!item.is_boolean()) return std::nullopt;
      (key == "ignore_auto" ? backup.ignore_auto : backup.ignore_auto6) = item.get<bool>();
    }
  }
  if (!has_interface || !has_servers) return std::nullopt;
  return backup;
}

}  // namespace

DnsBackupKind backup_kind(std::string_view interface) {
  if (interface == "/etc/resolv.conf") return DnsBackupKind::ResolvConf;
  if (interface.size() == 36) {
    bool uuid = true;
    for (std::size_t i = 0; i < 36 && uuid; ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) uuid = interface[i] == '-';
      else uuid = std::isxdigit(static_cast<unsigned char>(interface[i])) != 0;
    }
    if (uuid) return DnsBackupKind::NmConnection;
  }
  return DnsBackupKind::Interface;
}

std::string backups_to_json(const std::vector<DnsBackup>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& backup : list) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["interface"] = backup.interface;
    item["servers"] = backup.servers;
    item["ignore_auto"] = backup.ignore_auto;
    item["ignore_auto6"] = backup.ignore_auto6;
    out.push_back(std::move(item));
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<DnsBackup>> parse_saved_backups(std::string_view text) {
  auto value = parse_json_checked(text, KeyCheck::TopObjectOrArrayItems);
  if (!value) return std::nullopt;
  std::vector<DnsBackup> list;
  if (value->is_array()) {
    for (const auto& item : *value) {
      auto backup = backup_from(item);
      if (!backup) return std::nullopt;
      list.push_back(std::move(*backup));
    }
    return list;
  }
  auto single = backup_from(*value);
  if (!single) return std::nullopt;
  list.push_back(std::move(*single));
  return list;
}

std::string backups_debug_form(const std::vector<DnsBackup>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& backup = list[i];
    if (i > 0) out += ", ";
    out += "DnsBackup { interface: ";
    out += debug_quoted(backup.interface);
    out += ", servers: [";
    for (std::size_t k = 0; k < backup.servers.size(); ++k) {
      if (k > 0) out += ", ";
      out += debug_quoted(backup.servers[k]);
    }
    out += "], ignore_auto: ";
    out += backup.ignore_auto ? "true" : "false";
    out += ", ignore_auto6: ";
    out += backup.ignore_auto6 ? "true" : "false";
    out += " }";
  }
  out += "]";
  return out;
}

std::vector<DnsBackup> read_backup_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text || !is_utf8(*text)) return {};
  return parse_saved_backups(*text).value_or(std::vector<DnsBackup>{});
}

Status write_backup_file(const std::filesystem::path& path, const std::vector<DnsBackup>& list) {
  return write_file_atomically(path, backups_to_json(list));
}

}  // namespace kavro
