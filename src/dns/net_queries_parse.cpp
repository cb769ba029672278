#include "dns/net_queries_parse.h"

#include <algorithm>
#include <charconv>

#include "platform/base/ascii_text.h"

namespace kavro {
namespace {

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
    auto inner = text.substr(1, close - 1);
    if (inner.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
    return canonical_ip_address(inner);
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !is_port(text.substr(colon + 1))) return std::nullopt;
  auto host = text.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv4 only without brackets
  return canonical_ip_address(host);
}

// One token of resolvectl's server list: an address, maybe with a port, a
// zone, brackets or "#server name".
std::optional<std::string> address_of_token(std::string_view token) {
  if (auto hash = token.find('#'); hash != std::string_view::npos) token = token.substr(0, hash);
  if (auto a = canonical_ip_address(token)) return a;
  if (auto a = address_of_socket_text(token)) return a;
  if (auto pct = token.find('%'); pct != std::string_view::npos) token = token.substr(0, pct);
  while (!token.empty() && token.front() == '[') token.remove_prefix(1);
  while (!token.empty() && token.back() == ']') token.remove_suffix(1);
  return canonical_ip_address(token);
}

}  // namespace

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

bool is_safe_device_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

namespace {

// The items of a comma- or space-separated nmcli value, with the "\:"
// escapes of its terse form undone.
std::vector<std::string> nm_list(std::string_view line) {
  std::vector<std::string> out;
  line = trim_ascii_space(line);
  std::size_t i = 0;
  while (i < line.size()) {
    std::string item;
    while (i < line.size() && line[i] != ',' && !is_space(line[i])) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      item += line[i++];
    }
    if (!item.empty()) out.push_back(std::move(item));
    ++i;
  }
  return out;
}

}  // namespace

NmDns parse_nm_dns(std::string_view output) {
  NmDns dns;
  std::vector<std::string_view> lines;
  for_each_line(output, [&](std::string_view line) { lines.push_back(line); });
  if (!lines.empty()) dns.servers = nm_list(lines[0]);
  dns.ignore_auto = lines.size() > 1 && trim_ascii_space(lines[1]) == "yes";
  dns.ignore_auto6 = lines.size() > 2 && trim_ascii_space(lines[2]) == "yes";
  if (lines.size() > 3) dns.servers6 = nm_list(lines[3]);
  if (lines.size() > 4) {
    const auto text = trim_ascii_space(lines[4]);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) dns.priority = value;
  }
  return dns;
}

std::vector<std::string> parse_nm_applied_dns(std::string_view output) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= output.size()) {
    auto end = output.find('|', pos);
    if (end == std::string_view::npos) end = output.size();
    const auto item = trim_ascii_space(output.substr(pos, end - pos));
    if (auto a = canonical_ip_address(item); a && std::find(out.begin(), out.end(), *a) == out.end()) {
      out.push_back(std::move(*a));
    }
    pos = end + 1;
  }
  return out;
}

namespace {

// Calls fn(name, value) for each "name = value" item of a DHCP4.OPTION
// output ("name = value | name = value ...").
template <class F>
void for_each_lease_option(std::string_view options, F fn) {
  std::size_t pos = 0;
  while (pos <= options.size()) {
    auto end = options.find(" | ", pos);
    if (end == std::string_view::npos) end = options.size();
    const auto item = trim_ascii_space(options.substr(pos, end - pos));
    pos = end + 3;
    const auto eq = item.find(" = ");
    if (eq == std::string_view::npos) continue;
    fn(item.substr(0, eq), trim_ascii_space(item.substr(eq + 3)));
  }
}

}  // namespace

std::optional<std::int64_t> parse_nm_lease_granted(std::string_view options) {
  std::optional<std::int64_t> expiry, lease_time;
  for_each_lease_option(options, [&](std::string_view name, std::string_view value) {
    std::int64_t number = 0;
    const auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    const bool whole = ec == std::errc() && last == value.data() + value.size() && number >= 0;
    if (name == "expiry") expiry = whole ? std::optional(number) : std::nullopt;
    if (name == "dhcp_lease_time") lease_time = whole ? std::optional(number) : std::nullopt;
  });
  if (!expiry || !lease_time || *lease_time > *expiry) return std::nullopt;
  return *expiry - *lease_time;
}

std::optional<std::vector<std::string>> parse_nm_lease_dns(std::string_view options) {
  bool any = false;
  std::vector<std::string> servers;
  for_each_lease_option(options, [&](std::string_view name, std::string_view value) {
    any = true;
    if (name != "domain_name_servers") return;
    for (auto token : split_space(value)) {
      if (auto a = canonical_ip_address(token); a && std::find(servers.begin(), servers.end(), *a) == servers.end()) {
        servers.push_back(std::move(*a));
      }
    }
  });
  if (!any) return std::nullopt;
  return servers;
}

bool parse_nm_device_managed(std::string_view record) {
  bool in_device = false;
  bool managed = false;
  for_each_line(record, [&](std::string_view raw) {
    const auto line = trim_ascii_space(raw);
    if (line.starts_with('[')) in_device = line == "[device]";
    else if (in_device && line == "managed=true") managed = true;
  });
  return managed;
}

std::vector<ResolvedLinkDns> parse_resolved_links_dns(std::string_view output) {
  std::vector<ResolvedLinkDns> out;
  for_each_line(output, [&](std::string_view raw) {
    const auto line = trim_ascii_space(raw);
    std::string_view name, servers;
    if (line.starts_with("Global:")) {
      name = "Global";
      servers = line.substr(7);
    } else if (line.starts_with("Link ")) {
      const auto open = line.find(" (");
      const auto close = line.find("):");
      if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
      name = line.substr(open + 2, close - open - 2);
      servers = line.substr(close + 2);
    } else {
      return;
    }
    out.push_back({std::string(name), parse_resolvectl_dns(servers)});
  });
  return out;
}

std::vector<std::string> parse_resolved_links_with_servers(std::string_view output) {
  std::vector<std::string> out;
  for (auto& entry : parse_resolved_links_dns(output)) {
    if (!entry.servers.empty()) out.push_back(std::move(entry.link));
  }
  return out;
}

std::vector<std::string> resolv_conf_nameservers(std::string_view text) {
  std::vector<std::string> servers;
  constexpr std::string_view keyword = "nameserver";
  for_each_line(text, [&](std::string_view raw) {
    auto line = trim_ascii_space(raw);
    if (line.size() < 10 || !line.starts_with(keyword)) return;
    auto tokens = split_space(line.substr(keyword.size()));
    if (!tokens.empty() && is_ip_address(tokens[0])) servers.emplace_back(tokens[0]);
  });
  return servers;
}

std::vector<std::string> parse_resolvectl_dns(std::string_view output) {
  std::string_view text = output;
  if (auto pos = output.rfind("):"); pos != std::string_view::npos) text = output.substr(pos + 2);
  std::vector<std::string> out;
  for (auto token : split_space(text)) {
    auto address = address_of_token(token);
    if (address && std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(std::move(*address));
  }
  return out;
}

bool is_permission_refusal(std::string_view error) {
  return error.find("Interactive authentication required") != std::string_view::npos ||
         error.find("Access denied") != std::string_view::npos ||
         error.find("Insufficient privileges") != std::string_view::npos;
}

}  // namespace kavro
