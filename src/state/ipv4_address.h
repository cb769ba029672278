#pragma once
// The one reader of IPv4 addresses from the service, the pages and the
// relay list, and the one test of the ranges that mark a connection through
// the service's own VPN.  Everyone who asks "is this an IPv4 address" gets
// the same answer: the service writes addresses without leading zeros, and
// a text that some readers would take as octal is taken by none.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro {

// Four decimal numbers 0-255 joined by dots, each of one to three digits
// with no leading zero (0 itself is allowed), nothing else; so at most 15
// characters.  None for anything else.
std::optional<std::array<std::uint8_t, 4>> read_ipv4(std::string_view text);
bool is_ipv4(std::string_view text);

// An address that read_ipv4 reads and that lies in 10.0.0.0/8,
// 100.64.0.0/10, 172.16.0.0/12 or 192.168.0.0/16: private or shared space,
// which the program takes as a sign of the service's VPN.
bool is_private_or_shared_ipv4(std::string_view text);

}  // namespace kavro
