// The backup registry: what each switch replaced, handed on to the sink.
#include "dns/linux_backend.h"

#include <algorithm>

#include "dns/linux_backend_servers.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/relay_list.h"

namespace kavro {

using backend_servers::contains;

bool record_backup(std::vector<DnsBackup>& list, DnsBackup new_backup) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const DnsBackup& b) { return b.interface == new_backup.interface; });
  bool had_relay = false;
  std::vector<std::string> kept;
  std::vector<std::string> found;  // the relays in place
  for (auto& s : new_backup.servers) {
    // Relays this client set earlier count as relays even when the relay
    // list no longer holds them.
    const bool set_earlier = std::any_of(list.begin(), list.end(),
                                         [&](const DnsBackup& b) { return contains(b.relays, s); });
    if (is_relay_address(s) || set_earlier) {
      had_relay = true;
      found.push_back(std::move(s));
    } else {
      kept.push_back(std::move(s));
    }
  }
  new_backup.servers = std::move(kept);
  if (it != list.end()) {
    if (!had_relay) {
      *it = std::move(new_backup);
    } else {
      for (auto& relay : new_backup.relays) {
        if (!contains(it->relays, relay)) it->relays.push_back(std::move(relay));
      }
      // An entry of an older version, which left these settings alone:
      // what is seen now is still the profile's own, unless this client's
      // priority shows that a switch of this version changed them too.
      if (!it->dns_priority && new_backup.dns_priority && *new_backup.dns_priority != kNmRelayDnsPriority) {
        if (!it->servers6) it->servers6 = std::move(new_backup.servers6);
        it->dns_priority = new_backup.dns_priority;
      }
    }
    return had_relay;
  }
  // Only a way that shares what NetworkManager wrote (the file, the link):
  // a profile's own settings are no other profile's.
  const bool set_by_another = backup_method(new_backup) != DnsBackupKind::NmConnection &&
                              std::any_of(list.begin(), list.end(), [&](const DnsBackup& other) {
                                return backup_method(other) == DnsBackupKind::NmConnection &&
                                       std::any_of(found.begin(), found.end(),
                                                   [&](const std::string& s) { return contains(other.relays, s); });
                              });
  if (set_by_another) return true;
  if (had_relay) {
    // The relays were already in place (the file of an earlier run was
    // lost): the flags seen are the ones this client set, so record the
    // network's own servers as what to hand back.
    new_backup.ignore_auto = false;
    new_backup.ignore_auto6 = false;
    if (new_backup.dns_priority == kNmRelayDnsPriority) new_backup.dns_priority = 0;
  }
  list.push_back(std::move(new_backup));
  return had_relay;
}

void LinuxDnsBackend::set_backup_sink(BackupSink sink) {
  std::lock_guard lock(backups_mutex_);
  sink_ = std::move(sink);
}

void LinuxDnsBackend::publish() {
  BackupSink sink;
  std::vector<DnsBackup> list;
  {
    std::lock_guard lock(backups_mutex_);
    if (!sink_) return;
    sink = sink_;
    list = backups_;
  }
  sink(list);
}

bool LinuxDnsBackend::record(DnsBackup backup) {
  bool had_relay;
  {
    std::lock_guard lock(backups_mutex_);
    had_relay = record_backup(backups_, std::move(backup));
  }
  publish();
  return had_relay;
}

// A switch that changed nothing leaves no backup behind, unless the
// interface was on the relays already (then the earlier backup still
// describes how to hand it back).
void LinuxDnsBackend::forget_if_unchanged(const std::string& interface, bool found_on_relays) {
  if (found_on_relays) return;
  log::info(log::target::dns_linux, "dns: nothing was changed on {}; its backup is not kept", interface);
  forget_backups_of(interface);
}

std::vector<std::string> LinuxDnsBackend::applied_relays() {
  std::lock_guard lock(backups_mutex_);
  std::vector<std::string> out;
  for (const auto& b : backups_) {
    for (const auto& relay : b.relays) {
      if (!contains(out, relay)) out.push_back(relay);
    }
  }
  return out;
}

void LinuxDnsBackend::forget_backups_of(const std::string& interface) {
  {
    std::lock_guard lock(backups_mutex_);
    std::erase_if(backups_, [&](const DnsBackup& b) { return b.interface == interface; });
  }
  publish();
}

std::vector<DnsBackup> LinuxDnsBackend::backups() {
  std::lock_guard lock(backups_mutex_);
  return backups_;
}

void LinuxDnsBackend::set_backups(std::vector<DnsBackup> list) {
  std::lock_guard lock(backups_mutex_);
  backups_ = std::move(list);
}

}  // namespace kavro
