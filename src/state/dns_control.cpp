#include "state/dns_control.h"

#include <unistd.h>

#include <optional>

#include "platform/log.h"

namespace kavro {
namespace {

constexpr std::string_view kTarget = "desktop_lib::dns";

void write_backups(const std::filesystem::path& path, const std::vector<DnsBackup>& list) {
  if (list.empty()) {
    ::unlink(path.c_str());
    return;
  }
  log::debug(kTarget, "dns backup saved: {}", backups_debug_form(list));
  if (auto written = write_backup_file(path, list); !written)
    log::error(kTarget, "dns backup could not be written to {}: {}", path.string(), written.error());
}

}  // namespace

// The list the file was last given.  Only touched with `switching` held
// (the backend calls the sink inside the switches).
struct BackupFileMirror {
  std::filesystem::path path;
  std::optional<std::vector<DnsBackup>> written;

  void write(const std::vector<DnsBackup>& list) {
    // A switch has just written this very list (before it changed the
    // machine): the save after it has nothing to add, unless the file went.
    std::error_code ec;
    if (!list.empty() && written == list && std::filesystem::exists(path, ec)) return;
    write_backups(path, list);
    written = list;
  }
};

namespace {

// With `switching` held.
void save_locked(const DnsControl& control) {
  auto list = control.backend->backups();
  if (control.mirror) control.mirror->write(list);
  else write_backups(control.backup_path, list);
}

}  // namespace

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
  // The sink runs inside the backend's switches, which run one at a time
  // under `switching`: the writes are ordered as the changes are.
  control.mirror = std::make_shared<BackupFileMirror>();
  control.mirror->path = control.backup_path;
  control.backend->set_backup_sink(
      [mirror = control.mirror](const std::vector<DnsBackup>& list) { mirror->write(list); });
  control.disconnect_mode.set(mode);
  return control;
}

DisconnectMode disconnect_mode_of(const DnsControl& control) { return control.disconnect_mode.get(); }

void set_disconnect_mode(DnsControl& control, DisconnectMode mode) { control.disconnect_mode.set(mode); }

Result<std::string> enable_dns(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  auto result = control.backend->enable();
  if (result) log::info(kTarget, "dns enable: {}", *result);
  else log::error(kTarget, "dns enable failed: {}", result.error());
  save_locked(control);
  return result;
}

Result<std::string> disable_dns(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  const DisconnectMode mode = disconnect_mode_of(control);
  auto result = control.backend->disable(mode);
  if (result) log::info(kTarget, "dns disable: {}", *result);
  else log::error(kTarget, "dns disable failed: {}", result.error());
  save_locked(control);
  return result;
}

void reapply_dns_alt_port(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  control.backend->reapply_alt_port();
}

std::optional<Result<std::string>> hand_back_at_exit(const DnsControl& control) {
  std::error_code ec;
  const bool file = std::filesystem::exists(std::filesystem::symlink_status(control.backup_path, ec));
  // A file that could not be written leaves the backups in memory only.
  if (!file && control.backend->backups().empty()) return std::nullopt;
  return disable_dns(control);
}

void save_dns_backups(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  save_locked(control);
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
