#pragma once
// One replaced DNS configuration, and the format of dns_backup.json, which
// keeps the list of them across runs (the file itself: dns_backup_file.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// The three ways of changing the DNS: a privileged rewrite of
// /etc/resolv.conf, a NetworkManager profile, a systemd-resolved link.
enum class DnsBackupKind : std::uint8_t { ResolvConf, NmConnection, Interface };

struct DnsBackup {
  std::string interface;             // NM connection UUID, interface name or "/etc/resolv.conf"
  std::vector<std::string> servers;  // the servers it had, in order
  bool ignore_auto = false;
  bool ignore_auto6 = false;
  // The relays the client set on it.  They count as relays when it is
  // handed back or recorded again, also after the relay list has changed.
  // Files of older versions have none.
  std::vector<std::string> relays;
  // A hand-back of it had begun (marked before it changes anything), so a
  // run that ends half way leaves the next run a hand-back to finish, not
  // a network to switch back on.  Written only when set; older files have
  // none.
  bool handing_back = false;
  // A NetworkManager profile's own IPv6 servers (ipv6.dns) and IPv4 DNS
  // priority (ipv4.dns-priority), set aside while on the relays.  Files of
  // older versions have neither: those settings were never changed then,
  // and a hand-back leaves them as they are.
  std::optional<std::vector<std::string>> servers6;
  std::optional<std::int32_t> dns_priority;
  // How the configuration was changed, so that the hand-back uses the same
  // way.  Files of older versions have none: it is then told from the
  // interface text (backup_kind).
  std::optional<DnsBackupKind> method;
  // The hand-back marked by handing_back ran to its end and left this
  // backup in place: it is kept for a NetworkManager profile that was not
  // there to take it, not a hand-back cut short.  Written only when set.
  bool kept = false;
  bool operator==(const DnsBackup&) const = default;
};

// Told from the interface text alone.
DnsBackupKind backup_kind(std::string_view interface);

// The way a backup is handed back: the method it records, else (files of
// older versions, or a method this version does not know) its interface.
DnsBackupKind backup_method(const DnsBackup& backup);

// The method's name in dns_backup.json and in log lines:
// "networkmanager", "systemd-resolved" or "resolv.conf".
std::string_view dns_method_name(DnsBackupKind method);

// The written form: compact JSON, one array of objects with the keys
// interface, servers, ignore_auto, ignore_auto6, relays in that order, then
// servers6 and dns_priority when known, method when known, then
// handing_back: true on a backup whose hand-back had begun, and kept: true
// on one that hand-back ran to its end and kept.
std::string backups_to_json(const std::vector<DnsBackup>& list);

// Reads either an array of backup objects or one object on its own (a list
// of one).  None when the text matches neither.  A relays value that is not
// a list of texts reads as none: the backup itself is kept.
std::optional<std::vector<DnsBackup>> parse_saved_backups(std::string_view text);

// [DnsBackup { interface: "x", servers: ["a"], ignore_auto: false, ignore_auto6: false, relays: ["r"] }]
// (in dns_backup_log.cpp)
std::string backups_debug_form(const std::vector<DnsBackup>& list);

}  // namespace kavro
