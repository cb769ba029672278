// Handing back a profile that is gone, or past a NetworkManager taken off the
// machine: the way the machine offers now for each device that still names
// a relay.
#include "dns/linux_backend.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/linux_backend_servers.h"
#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/dns_control.h"

namespace kavro {

using backend_servers::contains;
using backend_servers::names_a_relay;
using backend_servers::public_resolvers;
using backend_servers::restorable;

namespace {

// How a way of changing the DNS is named in a sentence for the user.
std::string_view method_title(DnsBackupKind method) {
  switch (method) {
    case DnsBackupKind::NmConnection: return "NetworkManager";
    case DnsBackupKind::Interface: return "systemd-resolved";
    case DnsBackupKind::ResolvConf: break;
  }
  return kResolvConfInterface;
}

}  // namespace

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back_past_nm(const DnsBackup& b, DisconnectMode mode,
                                                             const std::vector<std::string>& servers,
                                                             bool nm_removed) {
  // What NetworkManager last gave the resolver stays there after its
  // profile, or NetworkManager itself, is gone: the backup is done with
  // only once nothing the machine uses names a relay.  A NetworkManager
  // installed again brings the profile back as its file holds it, on the
  // relays: the entry stays for that profile's own hand-back.
  const auto what = nm_removed ? std::string("NetworkManager is no longer installed")
                               : fmt::format("the NetworkManager connection {} no longer exists", b.interface);
  const auto dev = host_->default_route_device();
  // The default route's device, through what it uses or /etc/resolv.conf;
  // and every link systemd-resolved asks: the device that lost the default
  // route keeps the relays, and every name, where NetworkManager left them.
  auto used = resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
  if (dev) {
    const auto on_device = in_use_dns_of(*dev);
    used.insert(used.end(), on_device.begin(), on_device.end());
  }
  const bool through_route = names_a_relay(used, b);
  const auto links = resolved_links_naming_a_relay(b);
  if (!through_route && links.empty()) {
    if (nm_removed) {
      log::info(log::target::dns_linux,
                "dns: {} and nothing the machine uses names a relay; the backup of {} is kept for its profile", what,
                b.interface);
    } else {
      log::warn(log::target::dns_linux, "dns: {} and nothing the machine uses names a relay; its backup is dropped",
                what);
    }
    // Nothing was changed either way.
    HandBack outcome{true, {}, {}};
    outcome.kept = nm_removed;
    outcome.untouched = true;
    outcome.wrote = "nothing the machine uses names a relay; nothing written";
    return outcome;
  }
  if (through_route && !dev) {
    return {false,
            {},
            "The DNS still goes to the KAVRO relays, but no network connection was found to hand it back on. "
            "Connect to a network and disconnect again."};
  }
  std::vector<std::string> devices;
  if (through_route) devices.push_back(*dev);
  for (const auto& link : links) {
    if (!contains(devices, link)) devices.push_back(link);
  }
  // Every relay the switches set on the devices.
  DnsBackup set = b;
  HandBack outcome;
  std::vector<std::pair<std::string, DnsBackupKind>> ways;
  for (const auto& device : devices) {
    DnsBackupKind way{};
    auto one = hand_back_device_past_nm(b, mode, servers, device, what, set, way);
    if (!one.done) return one;
    const auto wrote = fmt::format("{} through {}: {}", device, dns_method_name(way), one.wrote);
    if (ways.empty()) {
      outcome = one;
      outcome.wrote = wrote;
    } else {
      outcome.covered.insert(outcome.covered.end(), one.covered.begin(), one.covered.end());
      outcome.wrote += "; " + wrote;
    }
    ways.emplace_back(device, way);
  }
  if (machine_names_a_relay(dev, set)) {
    // Named by the device that still uses a relay, else by the first.
    auto culprit = ways.front();
    const auto still = resolved_links_naming_a_relay(set);
    for (const auto& entry : ways) {
      if (contains(still, entry.first) || names_a_relay(in_use_dns_of(entry.first), set)) {
        culprit = entry;
        break;
      }
    }
    return {false,
            {},
            fmt::format("The DNS of {} still goes to the KAVRO relays after it was handed back through {}. Try to "
                        "disconnect again in a moment.",
                        culprit.first, method_title(culprit.second))};
  }
  outcome.kept = nm_removed;
  return outcome;
}

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back_device_past_nm(const DnsBackup& b, DisconnectMode mode,
                                                                    const std::vector<std::string>& servers,
                                                                    const std::string& device,
                                                                    const std::string& what, DnsBackup& set,
                                                                    DnsBackupKind& way) {
  auto route = route_backup(device);
  if (!route) return {false, {}, route.error()};
  if (route->interface == b.interface) {
    return {false,
            {},
            "NetworkManager answered that the connection is gone, then that it is in use. Try to disconnect "
            "again in a moment."};
  }
  way = *route->method;
  log::warn(log::target::dns_linux,
            "dns: {}, but the resolver still names a relay; handing the DNS of {} back through {}", what, device,
            dns_method_name(way));
  // An entry recorded for the device that way (a switch made while
  // NetworkManager was gone) goes back with this one: two hand-backs of
  // one device would each undo the other.
  std::optional<DnsBackup> same_device;
  for (auto& other : backups()) {
    if (other.interface == route->interface) same_device = std::move(other);
  }
  // Every relay either switch set there.
  if (same_device) {
    for (const auto& relay : same_device->relays) {
      if (!contains(set.relays, relay)) set.relays.push_back(relay);
    }
  }
  route->relays = set.relays;
  // Nothing will give the network's servers again once NetworkManager is
  // gone: the profile's own servers go in their place, then what the
  // device had of its own before the other switch, or the public
  // resolvers.
  auto give = servers;
  if (give.empty()) give = restorable(b.servers, set);
  if (give.empty() && same_device) give = restorable(same_device->servers, set);
  if (give.empty()) give = public_resolvers();
  HandBack outcome;
  if (way == DnsBackupKind::Interface) {
    auto reverted = host_->resolved_revert(device);
    if (!reverted) return {false, {}, resolved_refusal(device, reverted.error())};
    if (auto r = host_->resolved_set_dns(device, give); !r) return {false, {}, resolved_refusal(device, r.error())};
    outcome = {true, give, {}};
    outcome.wrote = fmt::format("reverted, then given {}", fmt::join(give, ", "));
  } else if (way == DnsBackupKind::ResolvConf) {
    // A copy saved by a switch of this client is the file from before the
    // relays, unless that switch found them in place already (a version
    // that saved NetworkManager's file naming them).
    bool restored = false;
    if (mode != DisconnectMode::Public && host_->resolv_conf_rewritten()) {
      auto r = host_->rewrite_resolv_conf({}, false);
      if (!r) return {false, {}, r.error()};
      restored = *r &&
                 !names_a_relay(resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string())), set);
      if (restored) {
        outcome = {true, servers, {}};
        outcome.wrote = "the saved file moved back";
      }
    }
    if (!restored) {
      auto r = host_->rewrite_resolv_conf(give, false);
      if (!r) return {false, {}, r.error()};
      outcome = {true, give, {}};
      outcome.wrote = fmt::format("the file written with {}", fmt::join(give, ", "));
    }
  } else {
    // The profile now on the device: its own entry, when it has one, holds
    // what goes back to it; a blank one would give it the network's servers.
    DnsBackup entry = same_device ? *same_device : *route;
    entry.relays = set.relays;
    outcome = hand_back(entry, mode);
    if (!outcome.done) return outcome;
    outcome.wrote = fmt::format("{} ({})", entry.interface, outcome.wrote);
  }
  if (same_device) outcome.covered.push_back(same_device->interface);
  return outcome;
}

}  // namespace kavro
