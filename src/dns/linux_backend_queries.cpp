// What the machine's DNS is now: the servers of the default route's device, and
// whether the relays are in use.
#include "dns/linux_backend.h"

#include <algorithm>

#include "dns/linux_backend_servers.h"
#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "dns/resolv_conf.h"
#include "state/relay_list.h"

namespace kavro {

using backend_servers::contains;
using backend_servers::names_a_relay;

std::string LinuxDnsBackend::interface_name() { return host_->default_route_device().value_or("network"); }

std::vector<std::string> LinuxDnsBackend::previous_dns() {
  std::string key;
  if (auto dev = host_->default_route_device()) {
    key = host_->nm_connection_uuid(*dev).value_or(*dev);
  }
  {
    std::lock_guard lock(backups_mutex_);
    for (const auto& b : backups_) {
      if (b.interface == key) {
        if (!b.servers.empty()) return b.servers;
        break;
      }
    }
  }
  return {"DHCP"};
}

std::vector<std::string> LinuxDnsBackend::configured_dns_of(const std::string& dev) {
  // A profile that takes its servers from the network says none: the page
  // then says that they come from the network.
  if (auto uuid = host_->nm_connection_uuid(dev)) return host_->nm_connection_dns(*uuid).servers;
  if (host_->resolved_active()) return parse_resolvectl_dns(host_->resolved_link_dns(dev).value_or(std::string()));
  return resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
}

std::vector<std::string> LinuxDnsBackend::in_use_dns_of(const std::string& dev) {
  // What the device was given, which a change of the profile may not have
  // reached; what the profile says only when that cannot be read.
  if (auto uuid = host_->nm_connection_uuid(dev)) {
    if (auto applied = host_->nm_applied_dns(*uuid)) return *applied;
    return host_->nm_connection_dns(*uuid).servers;
  }
  if (host_->resolved_active()) return parse_resolvectl_dns(host_->resolved_link_dns(dev).value_or(std::string()));
  return resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
}

std::vector<std::string> LinuxDnsBackend::current_dns() {
  auto dev = host_->default_route_device();
  if (!dev) return {};
  return configured_dns_of(*dev);
}

bool LinuxDnsBackend::relays_in_use_elsewhere(const std::string& key) {
  for (const auto& b : backups()) {
    if (b.interface == key) continue;
    std::vector<std::string> in_use;
    switch (backup_method(b)) {
      case DnsBackupKind::NmConnection:
        if (!is_nm_uuid(b.interface)) continue;
        in_use = host_->nm_applied_dns(b.interface).value_or(std::vector<std::string>{});
        break;
      case DnsBackupKind::Interface:
        if (!is_safe_device_name(b.interface)) continue;
        in_use = parse_resolvectl_dns(host_->resolved_link_dns(b.interface).value_or(std::string()));
        break;
      case DnsBackupKind::ResolvConf:
        in_use = resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
        break;
    }
    if (names_a_relay(in_use, b)) return true;
  }
  return false;
}

bool LinuxDnsBackend::dns_on_relays() {
  // Relays set by this client count also after the relay list has changed.
  const auto applied = applied_relays();
  const auto on = [&](const std::vector<std::string>& servers) {
    return std::any_of(servers.begin(), servers.end(),
                       [&](const std::string& s) { return is_relay_address(s) || contains(applied, s); });
  };
  std::string key;
  if (auto dev = host_->default_route_device()) {
    if (on(in_use_dns_of(*dev))) return true;
    key = host_->nm_connection_uuid(*dev).value_or(*dev);
  }
  // A device that lost the default route to another still takes every
  // lookup while the relays are in use there: NetworkManager's priority
  // shuts the other connections' servers out, and a systemd-resolved link
  // set to the relays takes every name.
  if (relays_in_use_elsewhere(key)) return true;
  // Whatever the backups say (NetworkManager may be gone, and nmcli with
  // it): systemd-resolved still asks a link that names a relay.
  DnsBackup set_here{};
  set_here.relays = applied;
  return !resolved_links_naming_a_relay(set_here).empty();
}

std::optional<std::string> LinuxDnsBackend::direct_interface() {
  return direct_device(host_->default_route_device());
}

bool LinuxDnsBackend::machine_names_a_relay(const std::optional<std::string>& device, const DnsBackup& backup) {
  auto used = resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
  if (device) {
    const auto on_device = in_use_dns_of(*device);
    used.insert(used.end(), on_device.begin(), on_device.end());
  }
  return names_a_relay(used, backup) || !resolved_links_naming_a_relay(backup).empty();
}

std::vector<std::string> LinuxDnsBackend::resolved_links_naming_a_relay(const DnsBackup& backup) {
  std::vector<std::string> out;
  if (!host_->resolved_active()) return out;
  for (auto& entry : host_->resolved_links_dns()) {
    // The name goes to resolvectl as an argument.
    if (is_safe_device_name(entry.link) && names_a_relay(entry.servers, backup)) out.push_back(std::move(entry.link));
  }
  return out;
}

}  // namespace kavro
