// The relays on the alternate port of a systemd-resolved link, and setting it
// again when it was put back.
#include "dns/linux_backend.h"

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro {

void LinuxDnsBackend::clear_alt_port() {
  std::lock_guard lock(alt_port_mutex_);
  alt_port_.reset();
}

std::optional<AltPortLink> LinuxDnsBackend::alt_port() {
  std::lock_guard lock(alt_port_mutex_);
  return alt_port_;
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
