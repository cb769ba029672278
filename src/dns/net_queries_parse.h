#pragma once
// Readers of what the network programs print and of resolv.conf texts.
// Pure functions: they never fail, a text that does not read gives
// nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

struct DefaultRoute {
  std::string device;
  std::uint32_t metric = 0;
};

// One line of `ip -4 route show default`: the device and metric of a line
// that begins with "default" and names a device.
std::optional<DefaultRoute> parse_default_route(std::string_view line);

// The device of the lowest-metric default route in the output of
// `ip -4 route show default` (the earlier line on equal metrics).
std::optional<std::string> pick_default_route_device(std::string_view output);

// A device name that may be handed to a program as a positional argument:
// not empty and not beginning with "-" (which would read as an option).
bool is_safe_device_name(std::string_view name);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of
// either case elsewhere.
bool is_nm_uuid(std::string_view text);

struct NmDns {
  std::vector<std::string> servers;
  bool ignore_auto = false;
  bool ignore_auto6 = false;
};

// Reads the three lines printed by
// `nmcli -g ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns connection show`.
NmDns parse_nm_dns(std::string_view output);

// The nameserver addresses of a resolv.conf text, in file order with
// duplicates; lines whose address carries a port, a zone or anything
// else give nothing.
std::vector<std::string> resolv_conf_nameservers(std::string_view text);

// An IPv4 address in dotted form or an IPv6 address in standard text form,
// taken whole (no port, brackets or zone).
bool is_ip_address(std::string_view text);

}  // namespace kavro
