#include "state/dns_control.h"

#include <unistd.h>

#include "platform/log.h"

namespace kavro {
namespace {
constexpr std::string_view kTarget = "desktop_lib::dns";
}

DnsControl create_dns_control(const std::filesystem::path& dir, DisconnectMode mode,
                              std::unique_ptr<DnsBackend> backend) {
  DnsControl control;
  control.backup_path = dir / "dns_backup.json";
  control.backend = std::move(backend);
  auto saved = read_backup_file(control.backup_path);
  if (!saved.empty()) {
    log::info(kTarget, "dns backup found from an earlier run: {}", backups_debug_form(saved));
    control.backend->set_backups(std::move(saved));
  }
  control.disconnect_mode.set(mode);
  return control;
}

DisconnectMode disconnect_mode_of(const DnsControl& control) { return control.disconnect_mode.get(); }

void set_disconnect_mode(DnsControl& control, DisconnectMode mode) { control.disconnect_mode.set(mode); }

Result<std::string> disable_dns(const DnsControl& control) {
  const DisconnectMode mode = disconnect_mode_of(control);
  auto result = control.backend->disable(mode);
  if (result) log::info(kTarget, "dns disable: {}", *result);
  else log::error(kTarget, "dns disable failed: {}", result.error());
  save_dns_backups(control);
  return result;
}

void save_dns_backups(const DnsControl& control) {
  auto list = control.backend->backups();
  if (list.empty()) {
    ::unlink(control.backup_path.c_str());
    return;
  }
  log::debug(kTarget, "dns backup saved: {}", backups_debug_form(list));
  if (auto written = write_backup_file(control.backup_path, list); !written)
    log::error(kTarget, "dns backup could not be written to {}: {}", control.backup_path.string(), written.error());
}

std::vector<std::string> disconnect_servers(DisconnectMode mode, const std::vector<std::string>& saved) {
  switch (mode) {
    case DisconnectMode::Public: return {std::string(PUBLIC_RESOLVERS[0]), std::string(PUBLIC_RESOLVERS[1])};
    case DisconnectMode::Previous: return saved;
    case DisconnectMode::Dhcp: return {};
  }
  return {};
}

}  // namespace kavro
