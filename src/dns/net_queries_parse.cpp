#include "dns/net_queries_parse.h"

#include <arpa/inet.h>

#include <charconv>

#include "dns/command_runner_text.h"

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

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

bool is_nm_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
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
