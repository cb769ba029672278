// The switch: puts the relays in place the way the machine offers for the
// device (offer_of, route_backup), and hands every recorded backup back by
// the user's choice.
#include "dns/linux_backend.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/dns_method.h"
#include "dns/linux_backend_servers.h"
#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

namespace kavro {

namespace {

constexpr std::array<std::string_view, 8> kTunnelPrefixes = {"tun",       "tap",      "wg", "ppp",
                                                             "tailscale", "nordlynx", "zt", "docker"};

std::string servers_text(const std::vector<std::string>& servers) {
  return servers.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(servers, ", "));
}

// What a switch replaces on the device, once recorded.
void log_replaced(const std::string& device, const std::string& replaced, bool on_relays) {
  log::info(log::target::dns_linux, "dns: the switch on {} replaces {}{}", device, replaced,
            on_relays ? " (the relays were in place already)" : "");
}

}  // namespace

using backend_servers::contains;
using backend_servers::restorable;

std::optional<std::string> direct_device(std::optional<std::string> device) {
  if (!device) return std::nullopt;
  for (auto prefix : kTunnelPrefixes) {
    if (device->starts_with(prefix)) return std::nullopt;
  }
  return device;
}

LinuxDnsBackend::LinuxDnsBackend() : LinuxDnsBackend(make_system_host()) {}

LinuxDnsBackend::LinuxDnsBackend(std::unique_ptr<LinuxHost> host) : host_(std::move(host)) {}

LinuxDnsBackend::~LinuxDnsBackend() = default;

void LinuxDnsBackend::flush_resolved_cache() { (void)host_->resolved_flush_caches(); }

Status LinuxDnsBackend::take_all_names(const std::string& link) {
  auto r = host_->resolved_take_all_names(link);
  if (r) return {};
  log::warn(log::target::dns_linux, "dns: resolvectl domain {} ~. failed, trying once more: {}", link, r.error());
  r = host_->resolved_take_all_names(link);
  if (r) return {};
  auto others = host_->resolved_links_with_servers();
  std::erase(others, link);
  if (others.empty()) {
    // Without a routing domain the link still gets every lookup while no
    // other link has servers to ask.
    log::warn(log::target::dns_linux,
              "dns: {} could not be given every name ({}); no other link has DNS servers, so lookups still reach "
              "the relays",
              link, r.error());
    return {};
  }
  log::error(log::target::dns_linux,
             "dns: {} could not be given every name ({}); {} would still answer lookups, so the switch is undone",
             link, r.error(), fmt::join(others, ", "));
  return fail(
      fmt::format("The relays could not be given every lookup on {}: the DNS servers of {} would still answer. ({})",
                  link, fmt::join(others, ", "), r.error()));
}

DnsOffer LinuxDnsBackend::offer_of(const std::string& device) {
  DnsOffer offer{device};
  offer.nm_profile = host_->nm_connection_uuid(device);
  if (offer.nm_profile) return offer;
  // Its record in /run outlives NetworkManager itself: once nmcli is gone
  // it was taken off the machine, and nothing of it comes back to replace
  // what another way writes.
  offer.nm_managing_but_down = host_->nm_device_managed(device) && host_->nm_installed() && !host_->nm_running();
  if (!offer.nm_managing_but_down) offer.resolved_active = host_->resolved_active();
  return offer;
}

Result<DnsBackup> LinuxDnsBackend::route_backup(const std::string& device) {
  const auto offer = offer_of(device);
  const auto choice = choose_dns_method(offer);
  if (!choice.method) return fail(choice.why);
  DnsBackup b{{}, {}, false, false};
  b.method = choice.method;
  switch (*choice.method) {
    case DnsBackupKind::NmConnection:
      b.interface = *offer.nm_profile;
      // The DNS priority this client sets goes back to the default; the
      // IPv6 servers it set aside are not known any more.
      if (host_->nm_connection_dns(b.interface).priority == kNmRelayDnsPriority) b.dns_priority = 0;
      break;
    case DnsBackupKind::Interface: b.interface = device; break;
    case DnsBackupKind::ResolvConf: b.interface = std::string(kResolvConfInterface); break;
  }
  return b;
}

Result<std::string> LinuxDnsBackend::enable() {
  auto dev = host_->default_route_device();
  if (!dev) return fail("No network connection was found.");
  const auto relays = relay_list();
  const auto offer = offer_of(*dev);
  const auto choice = choose_dns_method(offer);
  if (!choice.method) {
    log::warn(log::target::dns_linux, "dns: no way to change the DNS of {} now: {}", *dev, choice.why);
    return fail(choice.why);
  }
  log::info(log::target::dns_linux, "dns: changing the DNS of {} through {}: {}", *dev,
            dns_method_name(*choice.method), choice.why);

  // Each method records the backup (which reaches dns_backup.json at once)
  // before it changes anything.  When the change fails, the machine is
  // read again: a switch that changed nothing keeps no backup.
  if (*choice.method == DnsBackupKind::NmConnection) {
    const auto uuid = offer.nm_profile;
    const auto before = host_->nm_connection_dns(*uuid);
    DnsBackup backup{*uuid, before.servers, before.ignore_auto, before.ignore_auto6, relays};
    backup.servers6 = before.servers6;
    backup.dns_priority = before.priority;
    backup.method = DnsBackupKind::NmConnection;
    const auto replaced = fmt::format(
        "the profile {}: ipv4.dns {}, the network's servers {}, ipv6.dns {}, ipv4.dns-priority {}", *uuid,
        servers_text(before.servers), before.ignore_auto ? "ignored" : "taken", servers_text(before.servers6),
        before.priority);
    const bool on_relays = record(std::move(backup));
    log_replaced(*dev, replaced, on_relays);
    // The profile's own IPv6 servers are set aside too, and its priority
    // keeps every other connection's servers out of the lookups.
    const NmDnsChange change{relays, true, true, std::vector<std::string>{}, kNmRelayDnsPriority};
    const auto all_relays = [&](const std::vector<std::string>& applied) {
      return !applied.empty() &&
             std::all_of(applied.begin(), applied.end(), [&](const std::string& s) { return contains(relays, s); }) &&
             std::all_of(relays.begin(), relays.end(), [&](const std::string& s) { return contains(applied, s); });
    };
    // Right after a hand-back of this run NetworkManager ignores a reapply
    // until the lease that hand-back asked for has come: waiting for it
    // first spares bringing the connection up again.
    if (auto r = nm_apply(*uuid, change, true, all_relays); !r) {
      if (host_->nm_connection_dns(*uuid) == before) forget_if_unchanged(*uuid, on_relays);
      else if (!on_relays) undo_switch(*uuid);
      if (is_permission_refusal(r.error())) return fail(std::string(kNmPermissionNeeded));
      return fail(r.error());
    }
  } else if (*choice.method == DnsBackupKind::Interface) {
    // The link's own servers are recorded: a revert alone would leave it
    // with none until its network daemon sets them again.
    const auto before = host_->resolved_link_dns(*dev);
    DnsBackup backup{*dev, parse_resolvectl_dns(before.value_or(std::string())), false, false, relays};
    backup.method = DnsBackupKind::Interface;
    const auto replaced = "the link's servers " + servers_text(backup.servers);
    const bool on_relays = record(std::move(backup));
    log_replaced(*dev, replaced, on_relays);
    if (auto r = host_->resolved_set_dns(*dev, relays); !r) {
      if (host_->resolved_link_dns(*dev) == before) forget_if_unchanged(*dev, on_relays);
      if (is_permission_refusal(r.error())) {
        return fail(fmt::format("Administrator permission is needed to change the DNS settings of {}.", *dev));
      }
      return fail(
          fmt::format("The DNS could not be changed (NetworkManager or systemd-resolved is needed): {}", r.error()));
    }
    if (auto r = take_all_names(*dev); !r) {
      if (!on_relays) undo_switch(*dev);
      return fail(r.error());
    }
  } else {
    const auto before = host_->read_resolv_conf();
    const std::string file(kResolvConfInterface);
    DnsBackup backup{file, resolv_conf_nameservers(before.value_or(std::string())), false, false, relays};
    backup.method = DnsBackupKind::ResolvConf;
    const auto replaced = "the servers of /etc/resolv.conf " + servers_text(backup.servers);
    const bool on_relays = record(std::move(backup));
    log_replaced(*dev, replaced, on_relays);
    // A file that already names the relays (NetworkManager's, left behind
    // when it was taken off the machine) is no original to move back later.
    const bool keep = !on_relays || host_->resolv_conf_rewritten();
    if (auto r = host_->rewrite_resolv_conf(relays, keep); !r) {
      if (host_->read_resolv_conf() == before) forget_if_unchanged(file, on_relays);
      return fail(r.error());
    }
  }

  clear_alt_port();
  std::string suffix;
  if (host_->resolved_active() && !relays.empty()) {
    const auto& relay = relays.front();
    auto a53 = host_->probe_relay(relay, 53);
    if (a53 != ProbeAnswer::Real) {
      auto aalt = host_->probe_relay(relay, ALT_DNS_PORT);
      log::info(log::target::dns_linux, "dns probe: {} on {}: port 53 {}, port {} {}",
                default_probe_settings().domain, relay, probe_answer_name(a53), ALT_DNS_PORT,
                probe_answer_name(aalt));
      if (aalt == ProbeAnswer::Real) {
        std::string label = a53 == ProbeAnswer::Fake ? "fake" : "silent";
        if (auto r = set_alt_port(*dev, relays); r) {
          suffix = fmt::format(" (udp {}: this network gives a {} answer on udp 53)", ALT_DNS_PORT, label);
        } else {
          log::warn(log::target::dns_linux,
                    "dns: this network gives a {} answer on udp 53, but udp {} could not be set on {}: {}", label,
                    ALT_DNS_PORT, *dev, r.error());
        }
      }
    }
  }
  flush_resolved_cache();
  return fmt::format("DNS set to KAVRO relays on {}{}", *dev, suffix);
}

void LinuxDnsBackend::undo_switch(const std::string& uuid) {
  std::optional<DnsBackup> backup;
  for (auto& b : backups()) {
    if (b.interface == uuid) backup = std::move(b);
  }
  if (!backup) return;
  auto outcome = hand_back(*backup, DisconnectMode::Previous);
  if (outcome.done) {
    log::info(log::target::dns_linux, "dns: the settings of {} were put back", uuid);
    if (!outcome.kept) forget_backups_of(uuid);
    for (const auto& other : outcome.covered) forget_backups_of(other);
  } else {
    log::warn(log::target::dns_linux, "dns: the settings of {} could not be put back, its backup is kept: {}", uuid,
              outcome.error);
  }
}

Result<std::string> LinuxDnsBackend::disable(DisconnectMode mode) {
  clear_alt_port();
  std::vector<DnsBackup> list = backups();
  log::info(log::target::dns_linux, "dns: handing back by the disconnect choice {}: {}", disconnect_mode_word(mode),
            list.empty() ? std::string("nothing recorded")
                         : fmt::format("{} recorded entr{}", list.size(), list.size() == 1 ? "y" : "ies"));

  if (list.empty()) {
    auto dev = host_->default_route_device();
    // Nothing recorded: only a machine left on the relays (by a run whose
    // backup file was lost) is handed back; anything else is the network's
    // or the user's own setting and stays as it is.  That is the default
    // route's device, and any link systemd-resolved asks that names a relay
    // (one that lost the default route keeps every name).
    const auto links = resolved_links_naming_a_relay(DnsBackup{});
    if (!dev && links.empty()) return fail("No network connection was found.");
    std::vector<std::string> current;
    if (dev) {
      current = in_use_dns_of(*dev);
      if (const auto uuid = host_->nm_connection_uuid(*dev)) {
        // A profile whose switch never reached its device holds the relays too.
        const auto configured = host_->nm_connection_dns(*uuid);
        current.insert(current.end(), configured.servers.begin(), configured.servers.end());
      }
    }
    const bool on_route = std::any_of(current.begin(), current.end(),
                                      [](const std::string& s) { return is_relay_address(s); });
    if (!on_route && links.empty()) return std::string("DNS is not on the KAVRO relays; nothing was changed");
    std::vector<std::string> devices;
    if (on_route) devices.push_back(*dev);
    for (const auto& link : links) {
      if (!contains(devices, link)) devices.push_back(link);
    }
    for (const auto& device : devices) {
      auto b = route_backup(device);
      if (!b) return fail(b.error());
      if (std::none_of(list.begin(), list.end(), [&](const DnsBackup& o) { return o.interface == b->interface; })) {
        list.push_back(std::move(*b));
      }
    }
  }

  // NetworkManager's entries first: one whose profile or NetworkManager is
  // gone hands its device back together with an entry recorded for that
  // device another way, and that one is then done with.
  std::stable_partition(list.begin(), list.end(),
                        [](const DnsBackup& b) { return backup_method(b) == DnsBackupKind::NmConnection; });
  std::optional<std::string> first_error;
  std::vector<std::string> shown;
  std::vector<std::string> covered;
  bool untouched = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& b = list[i];
    if (contains(covered, b.interface)) continue;
    auto outcome = hand_back(b, mode);
    log_hand_back(b, outcome);
    if (outcome.done) {
      if (i == 0) shown = outcome.written;
      untouched = untouched && outcome.untouched;
      if (!outcome.kept) forget_backups_of(b.interface);
      for (auto& other : outcome.covered) {
        forget_backups_of(other);
        covered.push_back(std::move(other));
      }
    } else if (!first_error) {
      first_error = outcome.error;
    }
  }
  flush_resolved_cache();
  if (first_error) return fail(*first_error);
  if (!shown.empty()) return fmt::format("DNS set to {}", fmt::join(shown, ", "));
  if (untouched) return std::string("DNS is not on the KAVRO relays; nothing was changed");
  return std::string("DNS handed back to the network");
}

void LinuxDnsBackend::log_hand_back(const DnsBackup& b, const HandBack& outcome) {
  std::string what;
  if (!outcome.done) {
    what = "not handed back: " + outcome.error;
  } else {
    what = !outcome.wrote.empty()    ? outcome.wrote
           : outcome.written.empty() ? std::string("the network's servers")
                                     : fmt::format("{}", fmt::join(outcome.written, ", "));
    if (outcome.kept) what += "; the entry is kept for its profile";
    if (!outcome.covered.empty()) what += fmt::format("; with the entry of {}", fmt::join(outcome.covered, ", "));
  }
  log::info(log::target::dns_linux, "dns: hand-back of {} ({}): {}", b.interface, dns_method_name(backup_method(b)),
            what);
}

Status LinuxDnsBackend::flush_cache() {
  if (!host_->resolved_active()) {
    log::info(log::target::dns_linux, "no system DNS cache to flush (systemd-resolved is not running)");
    return {};
  }
  if (auto r = host_->resolved_flush_caches(); !r) {
    return fail(fmt::format("The DNS cache could not be flushed (systemd-resolved is needed): {}", r.error()));
  }
  log::info(log::target::dns_linux, "dns cache flushed on request");
  return {};
}

}  // namespace kavro
