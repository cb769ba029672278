#include "dns/net_queries.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>

#include "dns/command_runner.h"
#include "platform/log.h"

namespace kavro {
namespace {

constexpr std::string_view kLinuxTarget = "desktop_lib::dns::linux";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Calls fn for each line of the text; lines end at line feeds.
template <class F>
void for_each_line(std::string_view text, F fn) {
  while (true) {
    auto end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// An unsigned 32-bit decimal number with an optional leading plus sign.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool resolved_active() {
  auto out = run_command("systemctl", {"is-active", "systemd-resolved"});
  return out && *out == "active";
}

std::optional<DefaultRoute> parse_default_route(std::string_view line) {
  auto tokens = split_space(line);
  if (tokens.empty() || tokens[0] != "default") return std::nullopt;
  DefaultRoute route;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "metric") {
      if (i + 1 < tokens.size()) route.metric = parse_u32(tokens[i + 1]).value_or(0);
      break;
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "dev") {
      if (i + 1 >= tokens.size()) return std::nullopt;
      route.device = std::string(tokens[i + 1]);
      return route;
    }
  }
  return std::nullopt;
}

std::optional<std::string> pick_default_route_device(std::string_view output) {
  std::optional<DefaultRoute> best;
  for_each_line(output, [&](std::string_view line) {
    auto route = parse_default_route(line);
    if (route && (!best || route->metric < best->metric)) best = std::move(route);
  });
  if (!best) return std::nullopt;
  return std::move(best->device);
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

bool is_safe_device_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

bool is_nm_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::optional<std::string> nm_connection_uuid(const std::string& device) {
  if (!is_safe_device_name(device)) return std::nullopt;
  auto out = run_command("nmcli", {"-g", "GENERAL.CON-UUID", "device", "show", device});
  if (!out || !is_nm_uuid(*out)) return std::nullopt;
  return *out;
}

NmDns parse_nm_dns(std::string_view output) {
  NmDns dns;
  std::vector<std::string_view> lines;
  for_each_line(output, [&](std::string_view line) { lines.push_back(line); });
  if (!lines.empty()) {
    std::string_view first = trim_space(lines[0]);
    std::size_t i = 0;
    while (i < first.size()) {
      std::size_t start = i;
      while (i < first.size() && first[i] != ',' && !is_space(first[i])) ++i;
      if (i > start) dns.servers.emplace_back(first.substr(start, i - start));
      ++i;
    }
  }
  dns.ignore_auto = lines.size() > 1 && trim_space(lines[1]) == "yes";
  dns.ignore_auto6 = lines.size() > 2 && trim_space(lines[2]) == "yes";
  return dns;
}

NmDns nm_connection_dns(const std::string& uuid) {
  auto outcome = run_program(
      "nmcli", {"-g", "ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns", "connection", "show", uuid});
  if (!outcome || !outcome->ok()) return {};
  return parse_nm_dns(lossy_utf8(outcome->out));
}

Status nm_apply_dns(const std::string& uuid, const std::vector<std::string>& servers, bool ignore_auto,
                    bool ignore_auto6) {
  std::string value;
  for (const auto& s : servers) {
    if (!value.empty()) value += ',';
    value += s;
  }
  log::debug(kLinuxTarget, "nmcli connection modify {} ipv4.dns {} ignore-auto-dns {}/{}", uuid, value,
             ignore_auto, ignore_auto6);
  auto modified = run_command("nmcli", {"connection", "modify", uuid, "ipv4.dns", value, "ipv4.ignore-auto-dns",
                                        ignore_auto ? "yes" : "no", "ipv6.ignore-auto-dns",
                                        ignore_auto6 ? "yes" : "no"});
  if (!modified) return fail(modified.error());

  auto devices = run_command("nmcli", {"-g", "GENERAL.DEVICES", "connection", "show", uuid});
  if (!devices || devices->empty()) return {};
  // A device list that would read as an option is not handed to reapply;
  // bringing the connection up again applies the change as well.
  if (is_safe_device_name(*devices) && run_command("nmcli", {"device", "reapply", *devices})) return {};
  auto up = run_command("nmcli", {"connection", "up", uuid});
  if (!up) return fail(up.error());
  return {};
}

bool is_ip_address(std::string_view text) {
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, s.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, s.c_str(), buffer) == 1;
}

std::vector<std::string> resolv_conf_nameservers(std::string_view text) {
  std::vector<std::string> servers;
  constexpr std::string_view keyword = "nameserver";
  for_each_line(text, [&](std::string_view raw) {
    auto line = trim_space(raw);
    if (line.size() < 10 || !line.starts_with(keyword)) return;
    auto tokens = split_space(line.substr(keyword.size()));
    if (!tokens.empty() && is_ip_address(tokens[0])) servers.emplace_back(tokens[0]);
  });
  return servers;
}

}  // namespace kavro
