#include "dns/linux_backend.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/dns_method.h"
#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "platform/debug_text.h"
#include "platform/log.h"
#include "platform/log_targets.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

namespace kavro {
namespace {

constexpr std::array<std::string_view, 8> kTunnelPrefixes = {"tun",       "tap",      "wg", "ppp",
                                                             "tailscale", "nordlynx", "zt", "docker"};

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> public_resolvers() { return disconnect_servers(DisconnectMode::Public, {}); }

// The servers of a backup that may be handed to a program: addresses only
// (the file may have been edited), and no relay.
std::vector<std::string> restorable(const std::vector<std::string>& servers, const DnsBackup& backup) {
  std::vector<std::string> out;
  for (const auto& s : servers) {
    if (!is_ip_address(s)) {
      log::warn(log::target::dns_linux, "dns: {} in the backup of {} is not a DNS server address; it is left out",
                debug_quoted(s), debug_quoted(backup.interface));
    } else if (!is_relay_address(s) && !contains(backup.relays, s)) {
      out.push_back(s);
    }
  }
  return out;
}

bool names_a_relay(const std::vector<std::string>& servers, const DnsBackup& backup) {
  return std::any_of(servers.begin(), servers.end(),
                     [&](const std::string& s) { return is_relay_address(s) || contains(backup.relays, s); });
}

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

bool record_backup(std::vector<DnsBackup>& list, DnsBackup new_backup) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const DnsBackup& b) { return b.interface == new_backup.interface; });
  bool had_relay = false;
  std::vector<std::string> kept;
  for (auto& s : new_backup.servers) {
    // Relays this client set there earlier count as relays even when the
    // relay list no longer holds them.
    if (is_relay_address(s) || (it != list.end() && contains(it->relays, s))) {
      had_relay = true;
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

void LinuxDnsBackend::clear_alt_port() {
  std::lock_guard lock(alt_port_mutex_);
  alt_port_.reset();
}

std::optional<AltPortLink> LinuxDnsBackend::alt_port() {
  std::lock_guard lock(alt_port_mutex_);
  return alt_port_;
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

Status LinuxDnsBackend::set_alt_port(const std::string& link, const std::vector<std::string>& relays) {
  std::vector<std::string> servers;
  for (const auto& relay : relays) servers.push_back(fmt::format("{}:{}", relay, ALT_DNS_PORT));
  if (auto r = host_->resolved_set_dns(link, servers); !r) return fail(r.error());
  // The switch gave the link every name already; that setting stays.
  if (auto r = host_->resolved_take_all_names(link); !r) {
    log::warn(log::target::dns_linux, "dns: resolvectl domain {} ~. failed: {}", link, r.error());
  }
  auto now = host_->now();
  std::lock_guard lock(alt_port_mutex_);
  alt_port_ = AltPortLink{link, now, relays};
  return {};
}

// A cache that cannot be flushed only keeps old answers until they expire.
void LinuxDnsBackend::flush_resolved_cache() { (void)host_->resolved_flush_caches(); }

std::optional<std::chrono::system_clock::time_point> nm_settled_at(std::optional<std::int64_t> granted,
                                                                   std::chrono::system_clock::time_point began,
                                                                   std::chrono::system_clock::time_point read_at) {
  using namespace std::chrono;
  if (!granted) return read_at;
  const auto second = system_clock::time_point(duration_cast<system_clock::duration>(seconds(*granted)));
  const auto second_end = second + seconds(1);
  if (second_end <= began) return std::nullopt;
  return std::min(second_end, read_at) + kNmLeaseMargin;
}

std::optional<std::chrono::steady_clock::time_point> nm_settled_at_steady(
    std::optional<std::int64_t> granted, std::chrono::system_clock::time_point began,
    std::chrono::steady_clock::time_point began_steady, std::chrono::system_clock::time_point read_at,
    std::chrono::steady_clock::time_point read_steady) {
  using namespace std::chrono;
  const auto settled = nm_settled_at(granted, began, read_at);
  if (!settled) return std::nullopt;
  if (!granted) return read_steady;
  const auto second_end = system_clock::time_point(duration_cast<system_clock::duration>(seconds(*granted + 1)));
  const auto end_steady = read_steady - duration_cast<steady_clock::duration>(read_at - second_end);
  if (end_steady <= began_steady || end_steady > read_steady + seconds(1)) return read_steady + kNmLeaseMargin;
  return read_steady + duration_cast<steady_clock::duration>(*settled - read_at);
}

void LinuxDnsBackend::wait_for_nm_settle(const std::string& uuid) {
  std::optional<NmReapply> previous;
  {
    std::lock_guard lock(nm_applied_mutex_);
    if (auto it = nm_applied_.find(uuid); it != nm_applied_.end()) previous = it->second;
  }
  if (!previous) return;
  const auto limit = previous->ended + kNmSettleLimit;
  bool told = false;
  // The moment the lease last read may be followed, kept while that lease
  // stays: a wait that reaches it reads the lease once more and ends.
  std::optional<std::pair<std::optional<std::int64_t>, std::chrono::steady_clock::time_point>> due;
  for (auto now = host_->now(); now < limit; now = host_->now()) {
    // Each read is bounded by what is left of the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now);
    const auto granted = host_->nm_lease_granted(uuid, left);
    const auto read_at = host_->wall_now();
    const auto read_steady = host_->now();
    auto settled = nm_settled_at_steady(granted, previous->began, previous->began_steady, read_at, read_steady);
    if (settled && due && due->first == granted) settled = std::min(*settled, due->second);
    if (settled) due.emplace(granted, *settled);
    else due.reset();
    if (settled && *settled <= read_steady) return;
    if (!told) {
      log::info(log::target::dns_linux, "dns: waiting for NetworkManager's lease after the last change to settle");
      told = true;
    }
    host_->sleep_until(std::min(limit, settled ? *settled : read_steady + kNmLeasePoll));
  }
  if (told) {
    log::warn(log::target::dns_linux,
              "dns: NetworkManager reported no lease after the last change within {} ms; going on",
              kNmSettleLimit.count());
  }
}

void LinuxDnsBackend::note_nm_change(const std::string& uuid, std::chrono::system_clock::time_point began,
                                     std::chrono::steady_clock::time_point began_steady) {
  const auto ended = host_->now();
  std::lock_guard lock(nm_applied_mutex_);
  nm_applied_[uuid] = NmReapply{began, began_steady, ended};
}

bool LinuxDnsBackend::nm_taken(const std::string& uuid, const AppliedCheck& taken) {
  const auto limit = host_->now() + kNmApplyCheck;
  for (;;) {
    const auto applied = host_->nm_applied_dns(uuid);
    // Not active (any more): nothing is in use that could be checked.
    if (!applied || taken(*applied)) return true;
    const auto now = host_->now();
    if (now >= limit) return false;
    host_->sleep_until(std::min(limit, now + kNmApplyPoll));
  }
}

Status LinuxDnsBackend::nm_apply(const std::string& uuid, const NmDnsChange& change, bool settle,
                                 const AppliedCheck& taken) {
  auto began = host_->wall_now();
  auto began_steady = host_->now();
  // The profile is written while the lease settles; only the device's
  // reapply has to wait for it.
  auto r = host_->nm_apply_dns(uuid, change, [&] {
    if (settle) wait_for_nm_settle(uuid);
    began = host_->wall_now();
    began_steady = host_->now();
  });
  note_nm_change(uuid, began, began_steady);
  if (!r) return fail(r.error());
  if (*r == NmApplied::Inactive || nm_taken(uuid, taken)) return {};
  if (*r == NmApplied::Reapplied) {
    // A reapply NetworkManager answered but did not carry out (it never
    // does on an infinite DHCP lease): bringing the profile up applies it.
    log::warn(log::target::dns_linux, "dns: NetworkManager did not put the change of {} in use; bringing it up again",
              uuid);
    began = host_->wall_now();
    began_steady = host_->now();
    auto up = host_->nm_activate(uuid);
    note_nm_change(uuid, began, began_steady);
    if (!up) return fail(up.error());
    if (nm_taken(uuid, taken)) return {};
  }
  return fail("NetworkManager did not put the new DNS servers in use, even after bringing the connection up again");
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

std::optional<std::string> LinuxDnsBackend::nm_refusal(const std::string& error) {
  if (!host_->nm_running()) {
    return "NetworkManager manages the DNS of this computer but is not running now, so the DNS was not handed "
           "back. Try again once NetworkManager runs.";
  }
  if (is_permission_refusal(error)) {
    return "Administrator permission is needed to change the DNS settings of the network connection.";
  }
  return std::nullopt;
}

std::string LinuxDnsBackend::resolved_refusal(const std::string& link, const std::string& error) {
  if (!host_->resolved_active()) {
    return fmt::format(
        "systemd-resolved manages the DNS of {} but is not running now, so the DNS was not handed back. Try again "
        "once systemd-resolved runs.",
        link);
  }
  if (is_permission_refusal(error)) {
    return fmt::format("Administrator permission is needed to change the DNS settings of {}.", link);
  }
  return fmt::format("systemd-resolved could not hand the DNS of {} back ({}). Try to disconnect again in a moment.",
                     link, error);
}

bool LinuxDnsBackend::machine_names_a_relay(const std::optional<std::string>& device, const DnsBackup& backup) {
  auto used = resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
  if (device) {
    const auto on_device = in_use_dns_of(*device);
    used.insert(used.end(), on_device.begin(), on_device.end());
  }
  return names_a_relay(used, backup);
}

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
    const bool on_relays = record(std::move(backup));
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
      return fail(r.error());
    }
  } else if (*choice.method == DnsBackupKind::Interface) {
    // The link's own servers are recorded: a revert alone would leave it
    // with none until its network daemon sets them again.
    const auto before = host_->resolved_link_dns(*dev);
    DnsBackup backup{*dev, parse_resolvectl_dns(before.value_or(std::string())), false, false, relays};
    backup.method = DnsBackupKind::Interface;
    const bool on_relays = record(std::move(backup));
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
    const bool on_relays = record(std::move(backup));
    if (auto r = host_->rewrite_resolv_conf(relays, true); !r) {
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

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back(const DnsBackup& b, DisconnectMode mode) {
  const auto servers = restorable(disconnect_servers(mode, b.servers), b);

  const auto method = backup_method(b);
  if (method == DnsBackupKind::ResolvConf) {
    // Neither a saved copy nor a file of ours, and no relay in the file:
    // the switch never got as far as the file, and there is nothing to undo
    // (nor a reason to ask for a password).
    if (!host_->resolv_conf_rewritten() &&
        !names_a_relay(resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string())), b)) {
      log::info(log::target::dns_linux, "dns: /etc/resolv.conf holds nothing the client wrote; nothing to hand back");
      return {true, {}, {}};
    }
    if (mode == DisconnectMode::Public) {
      auto r = host_->rewrite_resolv_conf(servers, false);
      if (!r) return {false, {}, r.error()};
      return {true, servers, {}};
    }
    auto r = host_->rewrite_resolv_conf({}, false);
    if (!r) return {false, {}, r.error()};
    if (*r) return {true, servers, {}};
    // No saved file to move back: the public resolvers are written instead.
    auto fallback = public_resolvers();
    auto again = host_->rewrite_resolv_conf(fallback, false);
    if (!again) return {false, {}, again.error()};
    return {true, fallback, {}};
  }

  if (method == DnsBackupKind::NmConnection) {
    // Only a UUID names one profile: nmcli would take any other text for a
    // profile's name.
    if (!is_nm_uuid(b.interface)) {
      return {false, {}, fmt::format("{} is not a NetworkManager connection", b.interface)};
    }
    auto state = host_->nm_profile_state(b.interface);
    if (!state) {
      return {false,
              {},
              nm_refusal(state.error())
                  .value_or(fmt::format("NetworkManager could not be asked about the connection ({}). Try to "
                                        "disconnect again in a moment.",
                                        state.error()))};
    }
    if (*state == NmProfileState::Exists) return hand_back_nm(b, mode, servers);
    return hand_back_past_nm(b, mode, servers, *state == NmProfileState::NoNetworkManager);
  }

  // The name comes from dns_backup.json; one that starts with "-" would be
  // read by resolvectl as an option.
  if (!is_safe_device_name(b.interface)) {
    return {false, {}, fmt::format("{} is not a network interface name", b.interface)};
  }
  auto reverted = host_->resolved_revert(b.interface);
  if (!reverted) return {false, {}, resolved_refusal(b.interface, reverted.error())};
  if (*reverted == LinkState::Gone) {
    log::warn(log::target::dns_linux, "dns: {} no longer exists; its backup is dropped", b.interface);
    return {true, {}, {}};
  }
  // A revert leaves the link without servers of its own until its network
  // daemon sets them again, which it may never do: unless the choice is the
  // public resolvers, the servers it had before the relays go back.
  const auto set = mode == DisconnectMode::Dhcp ? restorable(b.servers, b) : servers;
  if (!set.empty()) {
    if (auto r = host_->resolved_set_dns(b.interface, set); !r) {
      return {false, {}, resolved_refusal(b.interface, r.error())};
    }
  }
  return {true, servers, {}};
}

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back_past_nm(const DnsBackup& b, DisconnectMode mode,
                                                             const std::vector<std::string>& servers,
                                                             bool nm_removed) {
  // What NetworkManager last gave the resolver stays there after its
  // profile, or NetworkManager itself, is gone: the backup is done with
  // only once nothing the machine uses names a relay.
  const auto what = nm_removed ? std::string("NetworkManager is no longer installed")
                               : fmt::format("the NetworkManager connection {} no longer exists", b.interface);
  const auto dev = host_->default_route_device();
  if (!machine_names_a_relay(dev, b)) {
    log::warn(log::target::dns_linux, "dns: {} and nothing the machine uses names a relay; its backup is dropped",
              what);
    return {true, {}, {}};
  }
  if (!dev) {
    return {false,
            {},
            "The DNS still goes to the KAVRO relays, but no network connection was found to hand it back on. "
            "Connect to a network and disconnect again."};
  }
  auto route = route_backup(*dev);
  if (!route) return {false, {}, route.error()};
  if (route->interface == b.interface) {
    return {false,
            {},
            "NetworkManager answered that the connection is gone, then that it is in use. Try to disconnect "
            "again in a moment."};
  }
  log::warn(log::target::dns_linux,
            "dns: {}, but the resolver still names a relay; handing the DNS of {} back through {}", what, *dev,
            dns_method_name(*route->method));
  route->relays = b.relays;
  // Nothing will give the network's servers again once NetworkManager is
  // gone: the profile's own servers go in their place, or the public
  // resolvers when it had none.
  auto give = servers;
  if (give.empty()) give = restorable(b.servers, b);
  if (give.empty()) give = public_resolvers();
  HandBack outcome;
  if (*route->method == DnsBackupKind::Interface) {
    auto reverted = host_->resolved_revert(*dev);
    if (!reverted) return {false, {}, resolved_refusal(*dev, reverted.error())};
    if (auto r = host_->resolved_set_dns(*dev, give); !r) return {false, {}, resolved_refusal(*dev, r.error())};
    outcome = {true, give, {}};
  } else if (*route->method == DnsBackupKind::ResolvConf && !host_->resolv_conf_rewritten()) {
    // The file is NetworkManager's, with no saved copy behind it.
    auto r = host_->rewrite_resolv_conf(give, false);
    if (!r) return {false, {}, r.error()};
    outcome = {true, give, {}};
  } else {
    outcome = hand_back(*route, mode);
    if (!outcome.done) return outcome;
  }
  if (machine_names_a_relay(dev, b)) {
    return {false,
            {},
            fmt::format("The DNS of {} still goes to the KAVRO relays after it was handed back through {}. Try to "
                        "disconnect again in a moment.",
                        *dev, method_title(*route->method))};
  }
  return outcome;
}

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back_nm(const DnsBackup& b, DisconnectMode mode,
                                                        const std::vector<std::string>& servers) {
  // Each group of settings goes back only while it still holds what the
  // switch set: the IPv4 servers with their ignore-auto flag (the relays),
  // the DNS priority (kNmRelayDnsPriority), the IPv6 servers with their
  // flag (none, the network's ignored).  What the user changed since
  // stays theirs; a flag the switch set stays the switch's when the user
  // changed only the servers beside it, and goes back.
  const auto configured = host_->nm_connection_dns(b.interface);
  const bool ipv4_ours = names_a_relay(configured.servers, b);
  const bool priority_ours = configured.priority == kNmRelayDnsPriority;
  const bool ipv6_ours = configured.ignore_auto6 && configured.servers6.empty();
  // A flag that says to ignore the network's servers, beside servers the
  // user set while connected: the switch's when the backup recorded it
  // off, and never left where it leaves the profile without any server.
  const bool flag_ours = !ipv4_ours && configured.ignore_auto && (!b.ignore_auto || configured.servers.empty());
  const bool flag6_ours = !ipv6_ours && configured.ignore_auto6 && !b.ignore_auto6;
  // A profile changed back while its device still uses the relays needs a
  // reapply, whatever it holds.
  const auto relays_in_use = [&] {
    const auto applied = host_->nm_applied_dns(b.interface);
    return applied && names_a_relay(*applied, b);
  };
  if (!ipv4_ours && !flag_ours && !priority_ours && !flag6_ours && !relays_in_use()) {
    log::info(log::target::dns_linux,
              "dns: the NetworkManager connection {} holds nothing the client set; nothing to hand back",
              b.interface);
    return {true, {}, {}};
  }
  NmDnsChange change;
  if (ipv4_ours) {
    bool ignore_auto = mode == DisconnectMode::Public     ? true
                       : mode == DisconnectMode::Previous ? b.ignore_auto
                                                          : false;
    // Servers that were left out must not leave the profile with none.
    if (mode == DisconnectMode::Previous && servers.empty() && !b.servers.empty()) ignore_auto = false;
    change.servers = servers;
    change.ignore_auto = ignore_auto;
  } else {
    if (flag_ours) change.ignore_auto = false;
    log::info(
        log::target::dns_linux,
        "dns: the DNS servers of {} were changed since the switch (now {}); they are left as they are{}", b.interface,
        configured.servers.empty() ? std::string("none") : fmt::format("{}", fmt::join(configured.servers, ", ")),
        flag_ours ? ", and the network's servers are taken beside them again" : "");
  }
  if (priority_ours) {
    change.priority = b.dns_priority;
  } else if (b.dns_priority && configured.priority != *b.dns_priority) {
    log::info(log::target::dns_linux, "dns: the DNS priority of {} was changed since the switch (now {}); it is left",
              b.interface, configured.priority);
  }
  if (ipv6_ours) {
    change.ignore_auto6 = b.ignore_auto6;
    if (b.servers6) change.servers6 = restorable(*b.servers6, b);
  } else {
    if (flag6_ours) change.ignore_auto6 = false;
    log::info(log::target::dns_linux,
              "dns: the IPv6 DNS settings of {} were changed since the switch; they are left{}", b.interface,
              flag6_ours ? ", and the network's IPv6 servers are taken beside them again" : "");
  }

  // The device must be off the relays and on the servers the profile now
  // gives it: its own, and the network's when it takes them.  A reapply
  // that comes right after a new lease can leave the device with none.
  const auto own = change.servers ? *change.servers : configured.servers;
  const bool from_network = !change.ignore_auto.value_or(configured.ignore_auto);
  const auto taken = [&](const std::vector<std::string>& in_use) {
    if (names_a_relay(in_use, b)) return false;
    if (!std::all_of(own.begin(), own.end(), [&](const std::string& s) { return contains(in_use, s); })) return false;
    if (!from_network) return true;
    if (std::any_of(in_use.begin(), in_use.end(), [&](const std::string& s) { return !contains(own, s); }))
      return true;
    // Nothing beyond the profile's own in use: right only when the lease
    // (if any) names no other server.
    const auto lease = host_->nm_lease_dns(b.interface);
    return !lease ||
           std::all_of(lease->begin(), lease->end(), [&](const std::string& s) { return contains(in_use, s); });
  };
  auto r = nm_apply(b.interface, change, true, taken);
  if (!r) return {false, {}, nm_refusal(r.error()).value_or(r.error())};
  return {true, own, {}};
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
    forget_backups_of(uuid);
  } else {
    log::warn(log::target::dns_linux, "dns: the settings of {} could not be put back, its backup is kept: {}", uuid,
              outcome.error);
  }
}

Result<std::string> LinuxDnsBackend::disable(DisconnectMode mode) {
  clear_alt_port();
  std::vector<DnsBackup> list = backups();

  if (list.empty()) {
    auto dev = host_->default_route_device();
    if (!dev) return fail("No network connection was found.");
    // Nothing recorded: only a machine left on the relays (by a run whose
    // backup file was lost) is handed back; anything else is the network's
    // or the user's own setting and stays as it is.
    auto current = in_use_dns_of(*dev);
    if (const auto uuid = host_->nm_connection_uuid(*dev)) {
      // A profile whose switch never reached its device holds the relays too.
      const auto configured = host_->nm_connection_dns(*uuid);
      current.insert(current.end(), configured.servers.begin(), configured.servers.end());
    }
    if (std::none_of(current.begin(), current.end(), [](const std::string& s) { return is_relay_address(s); })) {
      return std::string("DNS is not on the KAVRO relays; nothing was changed");
    }
    auto b = route_backup(*dev);
    if (!b) return fail(b.error());
    list.push_back(std::move(*b));
  }

  std::optional<std::string> first_error;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& b = list[i];
    auto outcome = hand_back(b, mode);
    if (outcome.done) {
      if (i == 0) shown = outcome.written;
      forget_backups_of(b.interface);
    } else if (!first_error) {
      first_error = outcome.error;
    }
  }
  flush_resolved_cache();
  if (first_error) return fail(*first_error);
  if (!shown.empty()) return fmt::format("DNS set to {}", fmt::join(shown, ", "));
  return std::string("DNS handed back to the network");
}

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
  return relays_in_use_elsewhere(key);
}

std::optional<std::string> LinuxDnsBackend::direct_interface() {
  return direct_device(host_->default_route_device());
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

void LinuxDnsBackend::reapply_alt_port() {
  auto record = alt_port();
  if (!record) return;
  const std::string text = host_->resolved_link_dns(record->link).value_or(std::string());
  if (text.find(fmt::format(":{}", ALT_DNS_PORT)) != std::string::npos) return;
  auto dev = host_->default_route_device();
  if (!dev || *dev != record->link) {
    clear_alt_port();
    return;
  }
  if (host_->now() - record->set_at < std::chrono::seconds(120)) return;
  // The relays of the switch that set the port, which its backup knows as
  // relays, not the relay list of the moment.
  if (auto r = set_alt_port(record->link, record->relays); r) {
    flush_resolved_cache();
    log::info(log::target::dns_linux, "dns: udp {} set again on {} (port 53 had been put back)", ALT_DNS_PORT,
              record->link);
  } else {
    log::warn(log::target::dns_linux, "dns: udp {} could not be set again on {}, staying on udp 53: {}", ALT_DNS_PORT,
              record->link, r.error());
    clear_alt_port();
  }
}

}  // namespace kavro
