#include "state/dns_backup.h"

#include "state/dns_address.h"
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
    } else if (key == "relays" && item.is_array()) {
      std::vector<std::string> relays;
      for (const auto& relay : item) {
        if (!relay.is_string()) {
          relays.clear();
          break;
        }
        relays.push_back(relay.get<std::string>());
      }
      backup.relays = std::move(relays);
    } else if (key == "servers6" && item.is_array()) {
      // Like the relays: a broken value loses the IPv6 servers (they are
      // then left as they are), never the backup.
      std::vector<std::string> servers6;
      bool texts = true;
      for (const auto& server : item) {
        if (!server.is_string()) {
          texts = false;
          break;
        }
        servers6.push_back(server.get<std::string>());
      }
      if (texts) backup.servers6 = std::move(servers6);
    } else if (key == "dns_priority" && item.is_number_integer()) {
      const auto value = item.get<std::int64_t>();
      if (value >= INT32_MIN && value <= INT32_MAX) backup.dns_priority = static_cast<std::int32_t>(value);
    } else if (key == "method" && item.is_string()) {
      // An unknown name (a later version's) reads as none: the interface
      // still tells a way to hand it back.
      for (auto kind : {DnsBackupKind::NmConnection, DnsBackupKind::Interface, DnsBackupKind::ResolvConf}) {
        if (item.get<std::string>() == dns_method_name(kind)) backup.method = kind;
      }
    } else if (key == "handing_back" && item.is_boolean()) {
      backup.handing_back = item.get<bool>();
    } else if (key == "kept" && item.is_boolean()) {
      backup.kept = item.get<bool>();
    }
  }
  if (!has_interface || !has_servers) return std::nullopt;
  return backup;
}

}  // namespace

DnsBackupKind backup_kind(std::string_view interface) {
  if (interface == "/etc/resolv.conf") return DnsBackupKind::ResolvConf;
  if (is_nm_uuid(interface)) return DnsBackupKind::NmConnection;
  return DnsBackupKind::Interface;
}

DnsBackupKind backup_method(const DnsBackup& backup) { return backup.method.value_or(backup_kind(backup.interface)); }

std::string_view dns_method_name(DnsBackupKind method) {
  switch (method) {
    case DnsBackupKind::NmConnection: return "networkmanager";
    case DnsBackupKind::Interface: return "systemd-resolved";
    case DnsBackupKind::ResolvConf: break;
  }
  return "resolv.conf";
}

std::string backups_to_json(const std::vector<DnsBackup>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& backup : list) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["interface"] = backup.interface;
    item["servers"] = backup.servers;
    item["ignore_auto"] = backup.ignore_auto;
    item["ignore_auto6"] = backup.ignore_auto6;
    item["relays"] = backup.relays;
    if (backup.servers6) item["servers6"] = *backup.servers6;
    if (backup.dns_priority) item["dns_priority"] = *backup.dns_priority;
    if (backup.method) item["method"] = dns_method_name(*backup.method);
    if (backup.handing_back) item["handing_back"] = true;
    if (backup.kept) item["kept"] = true;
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

}  // namespace kavro
