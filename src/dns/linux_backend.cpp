#include "dns/linux_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dns/net_queries.h"
#include "dns/net_queries_parse.h"
#include "platform/log.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

namespace kavro {
namespace {

constexpr std::array<std::string_view, 8> kTunnelPrefixes = {
    "tun", "tap", "wg", "ppp", "tailscale", "nordlynx", "zt", "docker"};

std::vector<std::string> without_relays(const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) {
    if (!is_relay_address(s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> public_resolvers() {
  return disconnect_servers(DisconnectMode::Public, {});
}

// An address in standard text form, or none.
std::optional<std::string> canonical_address(std::string_view text) {
  std::string s(text);
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    if (::inet_ntop(AF_INET, &v4, buf, sizeof(buf))) return std::string(buf);
    return std::nullopt;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (::inet_ntop(AF_INET6, &v6, buf, sizeof(buf))) return std::string(buf);
  }
  return std::nullopt;
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= 65535;
}

// "a.b.c.d:port" or "[v6]:port": the address part.
std::optional<std::string> address_of_socket_text(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos || !is_port(text.substr(close + 2))) return std::nullopt;
    std::string inner(text.substr(1, close - 1));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return std::nullopt;
    return canonical_address(inner);
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !is_port(text.substr(colon + 1))) return std::nullopt;
  std::string host(text.substr(0, colon));
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return std::nullopt;
  return canonical_address(host);
}

std::optional<std::string> address_of_token(std::string_view token) {
  if (auto hash = token.find('#'); hash != std::string_view::npos) token = token.substr(0, hash);
  if (auto a = canonical_address(token)) return a;
  if (auto a = address_of_socket_text(token)) return a;
  if (auto pct = token.find('%'); pct != std::string_view::npos) token = token.substr(0, pct);
  while (!token.empty() && token.front() == '[') token.remove_prefix(1);
  while (!token.empty() && token.back() == ']') token.remove_suffix(1);
  return canonical_address(token);
}

}  // namespace

void record_backup(std::vector<DnsBackup>& list, DnsBackup new_backup) {
  bool had_relay = false;
  std::vector<std::string> kept;
  for (auto& s : new_backup.servers) {
    if (is_relay_address(s)) {
      had_relay = true;
    } else {
      kept.push_back(std::move(s));
    }
  }
  new_backup.servers = std::move(kept);
  auto it = std::find_if(list.begin(), list.end(), [&](const DnsBackup& b) {
    return b.interface == new_backup.interface;
  });
  if (it != list.end()) {
    if (!had_relay) *it = std::move(new_backup);
    return;
  }
  if (had_relay) {
    // The relays were already in place (the file of an earlier run was
    // lost): the flags seen are the ones this client set, so record the
    // network's own servers as what to hand back.
    new_backup.ignore_auto = false;
    new_backup.ignore_auto6 = false;
  }
  list.push_back(std::move(new_backup));
}

std::vector<std::string> parse_resolvectl_dns(std::string_view output) {
  std::string_view text = output;
  if (auto pos = output.rfind("):"); pos != std::string_view::npos) text = output.substr(pos + 2);
  std::vector<std::string> out;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (start == i) continue;
    auto address = address_of_token(text.substr(start, i - start));
    if (address && std::find(out.begin(), out.end(), *address) == out.end()) {
      out.push_back(std::move(*address));
    }
  }
  return out;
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

void LinuxDnsBackend::record(DnsBackup backup) {
  std::lock_guard lock(backups_mutex_);
  record_backup(backups_, std::move(backup));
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
  std::lock_guard lock(backups_mutex_);
  std::erase_if(backups_, [&](const DnsBackup& b) { return b.interface == interface; });
}

std::vector<DnsBackup> LinuxDnsBackend::backups() {
  std::lock_guard lock(backups_mutex_);
  return backups_;
}

void LinuxDnsBackend::set_backups(std::vector<DnsBackup> list) {
  std::lock_guard lock(backups_mutex_);
  backups_ = std::move(list);
}

Status LinuxDnsBackend::set_alt_port(const std::string& link) {
  std::vector<std::string> args = {"dns", link};
  for (const auto& relay : relay_list()) args.push_back(fmt::format("{}:{}", relay, ALT_DNS_PORT));
  if (auto r = host_->run("resolvectl", args); !r) return fail(r.error());
  (void)host_->run("resolvectl", {"domain", link, "~."});
  auto now = host_->now();
  std::lock_guard lock(alt_port_mutex_);
  alt_port_ = AltPortLink{link, now};
  return {};
}

void LinuxDnsBackend::flush_resolved_cache() { (void)host_->run("resolvectl", {"flush-caches"}); }

Result<std::string> LinuxDnsBackend::enable() {
  auto dev = host_->default_route_device();
  if (!dev) return fail("No network connection was found.");

  if (auto uuid = host_->nm_connection_uuid(*dev)) {
    auto current = host_->nm_connection_dns(*uuid);
    record(DnsBackup{*uuid, current.servers, current.ignore_auto, current.ignore_auto6});
    if (auto r = host_->nm_apply_dns(*uuid, relay_list(), true, true); !r) return fail(r.error());
  } else if (host_->resolved_active()) {
    record(DnsBackup{*dev, {}, false, false});
    std::vector<std::string> args = {"dns", *dev};
    for (auto& relay : relay_list()) args.push_back(std::move(relay));
    if (auto r = host_->run("resolvectl", args); !r) {
      return fail(fmt::format(
          "The DNS could not be changed (NetworkManager or systemd-resolved is needed): {}",
          r.error()));
    }
    (void)host_->run("resolvectl", {"domain", *dev, "~."});
  } else {
    auto text = host_->read_resolv_conf().value_or(std::string());
    record(DnsBackup{std::string(kResolvConfInterface), resolv_conf_nameservers(text), false, false});
    if (auto r = host_->rewrite_resolv_conf(relay_list(), true); !r) return fail(r.error());
  }

  clear_alt_port();
  std::string suffix;
  if (host_->resolved_active()) {
    auto relays = relay_list();
    if (!relays.empty()) {
      const auto& relay = relays.front();
      auto a53 = host_->probe_relay(relay, 53);
      if (a53 != ProbeAnswer::Real) {
        auto aalt = host_->probe_relay(relay, ALT_DNS_PORT);
        log::info(kLinuxLogTarget, "dns probe: {} on {}: port 53 {}, port {} {}",
                  default_probe_settings().domain, relay, probe_answer_name(a53), ALT_DNS_PORT,
                  probe_answer_name(aalt));
        if (aalt == ProbeAnswer::Real) {
          std::string label = a53 == ProbeAnswer::Fake ? "fake" : "silent";
          if (auto r = set_alt_port(*dev); r) {
            suffix = fmt::format(" (udp {}: this network gives a {} answer on udp 53)",
                                 ALT_DNS_PORT, label);
          } else {
            log::warn(kLinuxLogTarget,
                      "dns: this network gives a {} answer on udp 53, but udp {} could not be "
                      "set on {}: {}",
                      label, ALT_DNS_PORT, *dev, r.error());
          }
        }
      }
    }
  }
  flush_resolved_cache();
  return fmt::format("DNS set to KAVRO relays on {}{}", *dev, suffix);
}

LinuxDnsBackend::HandBack LinuxDnsBackend::hand_back(const DnsBackup& b, DisconnectMode mode) {
  HandBack out;
  auto servers = without_relays(disconnect_servers(mode, b.servers));

  if (b.interface == kResolvConfInterface) {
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

  if (is_nm_uuid(b.interface)) {
    auto state = host_->nm_profile_state(b.interface);
    if (!state) return {false, {}, state.error()};
    if (*state == NmProfileState::Gone) return {true, {}, {}};  // nothing left to restore
    bool ignore_auto = mode == DisconnectMode::Public   ? true
                       : mode == DisconnectMode::Previous ? b.ignore_auto
                                                          : false;
    auto r = host_->nm_apply_dns(b.interface, servers, ignore_auto, b.ignore_auto6);
    if (!r) return {false, {}, r.error()};
    return {true, servers, {}};
  }

  // The name comes from dns_backup.json; one that starts with "-" would be
  // read by resolvectl as an option.
  if (!is_safe_device_name(b.interface)) {
    return {false, {}, fmt::format("{} is not a network interface name", b.interface)};
  }
  if (auto r = host_->run("resolvectl", {"revert", b.interface}); !r) return {false, {}, r.error()};
  if (!servers.empty()) {
    std::vector<std::string> args = {"dns", b.interface};
    args.insert(args.end(), servers.begin(), servers.end());
    if (auto r = host_->run("resolvectl", args); !r) return {false, {}, r.error()};
  }
  return {true, servers, {}};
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
    auto current = dns_status_of(*dev);
    if (std::none_of(current.begin(), current.end(),
                     [](const std::string& s) { return is_relay_address(s); })) {
      return std::string("DNS is not on the KAVRO relays; nothing was changed");
    }
    DnsBackup b{{}, {}, false, false};
    if (auto uuid = host_->nm_connection_uuid(*dev)) {
      b.interface = *uuid;
    } else if (host_->resolved_active()) {
      b.interface = *dev;
    } else {
      b.interface = std::string(kResolvConfInterface);
    }
    list.push_back(std::move(b));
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

std::string LinuxDnsBackend::interface_name() {
  return host_->default_route_device().value_or("network");
}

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

std::vector<std::string> LinuxDnsBackend::dns_status_of(const std::string& dev) {
  if (auto uuid = host_->nm_connection_uuid(dev)) return host_->nm_connection_dns(*uuid).servers;
  if (host_->resolved_active()) {
    auto out = host_->run("resolvectl", {"dns", dev});
    return parse_resolvectl_dns(out ? *out : std::string());
  }
  return resolv_conf_nameservers(host_->read_resolv_conf().value_or(std::string()));
}

std::vector<std::string> LinuxDnsBackend::dns_status() {
  auto dev = host_->default_route_device();
  if (!dev) return {};
  return dns_status_of(*dev);
}

std::vector<std::string> LinuxDnsBackend::current_dns() { return dns_status(); }

bool LinuxDnsBackend::dns_on_relays() {
  auto servers = dns_status();
  return std::any_of(servers.begin(), servers.end(),
                     [](const std::string& s) { return is_relay_address(s); });
}

std::optional<std::string> LinuxDnsBackend::direct_interface() {
  return direct_device(host_->default_route_device());
}

Status LinuxDnsBackend::flush_cache() {
  if (!host_->resolved_active()) {
    log::info(kLinuxLogTarget, "no system DNS cache to flush (systemd-resolved is not running)");
    return {};
  }
  if (auto r = host_->run("resolvectl", {"flush-caches"}); !r) {
    return fail(fmt::format("The DNS cache could not be flushed (systemd-resolved is needed): {}",
                            r.error()));
  }
  log::info(kLinuxLogTarget, "dns cache flushed on request");
  return {};
}

void LinuxDnsBackend::reapply_alt_port() {
  auto record = alt_port();
  if (!record) return;
  auto out = host_->run("resolvectl", {"dns", record->link});
  std::string text = out ? *out : std::string();
  if (text.find(fmt::format(":{}", ALT_DNS_PORT)) != std::string::npos) return;
  auto dev = host_->default_route_device();
  if (!dev || *dev != record->link) {
    clear_alt_port();
    return;
  }
  if (host_->now() - record->set_at < std::chrono::seconds(120)) return;
  if (auto r = set_alt_port(record->link); r) {
    flush_resolved_cache();
    log::info(kLinuxLogTarget, "dns: udp {} set again on {} (port 53 had been put back)",
              ALT_DNS_PORT, record->link);
  } else {
    log::warn(kLinuxLogTarget, "dns: udp {} could not be set again on {}, staying on udp 53: {}",
              ALT_DNS_PORT, record->link, r.error());
    clear_alt_port();
  }
}

}  // namespace kavro
