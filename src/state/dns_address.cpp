#include "state/dns_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace kavro {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::string> canonical_ip_address(std::string_view text) {
  // inet_pton reads up to a NUL: one inside the text must not cut it short.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string s(text);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    if (::inet_ntop(AF_INET, &v4, out, sizeof out)) return std::string(out);
    return std::nullopt;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, out, sizeof out)) {
    return std::string(out);
  }
  return std::nullopt;
}

bool is_ip_address(std::string_view text) { return canonical_ip_address(text).has_value(); }

bool is_nm_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace kavro
