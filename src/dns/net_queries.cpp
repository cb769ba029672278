#include "dns/net_queries.h"

#include "dns/command_runner.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro {

bool resolved_active() {
  auto out = run_command("systemctl", {"is-active", "systemd-resolved"});
  return out && *out == "active";
}

std::optional<std::string> default_route_device() {
  auto out = run_command("ip", {"-4", "route", "show", "default"});
  if (!out) return std::nullopt;
  auto device = pick_default_route_device(*out);
  // The device name goes to nmcli and resolvectl as an argument; one that
  // would read as an option is not used at all.
  if (device && !is_safe_device_name(*device)) return std::nullopt;
  return device;
}

std::optional<std::string> nm_connection_uuid(const std::string& device) {
  if (!is_safe_device_name(device)) return std::nullopt;
  auto out = run_command("nmcli", {"-g", "GENERAL.CON-UUID", "device", "show", device});
  if (!out || !is_nm_uuid(*out)) return std::nullopt;
  return *out;
}

NmDns nm_connection_dns(const std::string& uuid) {
  auto outcome = run_program("nmcli", {"-g", std::string(kNmDnsFields), "connection", "show", uuid});
  if (!outcome || !outcome->ok()) return {};
  return parse_nm_dns(lossy_utf8(outcome->out));
}

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string value;
  for (const auto& s : items) {
    if (!value.empty()) value += ',';
    value += s;
  }
  return value;
}

}  // namespace

Result<NmApplied> nm_apply_dns(const std::string& uuid, const NmDnsChange& change,
                               const std::function<void()>& before_reapply) {
  std::vector<std::string> args = {"connection", "modify", uuid};
  if (change.servers) args.insert(args.end(), {"ipv4.dns", joined(*change.servers)});
  if (change.ignore_auto) args.insert(args.end(), {"ipv4.ignore-auto-dns", *change.ignore_auto ? "yes" : "no"});
  if (change.ignore_auto6) args.insert(args.end(), {"ipv6.ignore-auto-dns", *change.ignore_auto6 ? "yes" : "no"});
  if (change.servers6) {
    args.insert(args.end(), {"ipv6.dns", joined(*change.servers6)});
  }
  if (change.priority) {
    args.insert(args.end(), {"ipv4.dns-priority", std::to_string(*change.priority)});
  }
  if (change.changes_anything()) {
    const auto flag = [](const std::optional<bool>& f) { return f ? (*f ? "true" : "false") : "(kept)"; };
    log::debug(log::target::dns_linux, "nmcli connection modify {} ipv4.dns {} ignore-auto-dns {}/{}", uuid,
               change.servers ? joined(*change.servers) : std::string("(kept)"), flag(change.ignore_auto),
               flag(change.ignore_auto6));
    auto modified = run_command("nmcli", args);
    if (!modified) return fail(modified.error());
  }

  auto devices = run_command("nmcli", {"-g", "GENERAL.DEVICES", "connection", "show", uuid});
  if (!devices || devices->empty()) return NmApplied::Inactive;
  if (before_reapply) before_reapply();
  // A device list that would read as an option is not handed to reapply;
  // bringing the connection up again applies the change as well.
  if (is_safe_device_name(*devices) && run_command("nmcli", {"device", "reapply", *devices})) {
    return NmApplied::Reapplied;
  }
  if (auto up = nm_activate(uuid); !up) return fail(up.error());
  return NmApplied::Activated;
}

Status nm_activate(const std::string& uuid) {
  auto up = run_command("nmcli", {"connection", "up", uuid});
  if (!up) return fail(up.error());
  return {};
}

}  // namespace kavro
