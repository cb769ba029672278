// The debug form of a backup list, for log lines.
#include <string>

#include "platform/base/debug_text.h"
#include "state/dns_backup.h"

namespace kavro {
namespace {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += debug_quoted(items[k]);
  }
  return out + "]";
}

}  // namespace

std::string backups_debug_form(const std::vector<DnsBackup>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& backup = list[i];
    if (i > 0) out += ", ";
    out += "DnsBackup { interface: ";
    out += debug_quoted(backup.interface);
    out += ", servers: ";
    out += debug_list(backup.servers);
    out += ", ignore_auto: ";
    out += backup.ignore_auto ? "true" : "false";
    out += ", ignore_auto6: ";
    out += backup.ignore_auto6 ? "true" : "false";
    out += ", relays: ";
    out += debug_list(backup.relays);
    if (backup.servers6) out += ", servers6: " + debug_list(*backup.servers6);
    if (backup.dns_priority) out += ", dns_priority: " + std::to_string(*backup.dns_priority);
    if (backup.method) out += ", method: " + std::string(dns_method_name(*backup.method));
    if (backup.handing_back) out += ", handing_back: true";
    if (backup.kept) out += ", kept: true";
    out += " }";
  }
  out += "]";
  return out;
}

}  // namespace kavro
