#pragma once
// Readers of what the network programs print and of resolv.conf texts.
// Pure functions: they never fail, a text that does not read gives
// nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/dns_address.h"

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

struct NmDns {
  std::vector<std::string> servers;
  bool ignore_auto = false;
  bool ignore_auto6 = false;
  std::vector<std::string> servers6;  // ipv6.dns
  std::int32_t priority = 0;          // ipv4.dns-priority
  bool operator==(const NmDns&) const = default;
};

// The profile settings nmcli is asked for, in the order parse_nm_dns reads
// them.
inline constexpr std::string_view kNmDnsFields =
    "ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns,ipv6.dns,ipv4.dns-priority";

// Reads the lines printed by `nmcli -g <kNmDnsFields> connection show`
// (a value's colons come escaped as "\:").  Missing lines read as empty.
NmDns parse_nm_dns(std::string_view output);

// The addresses of `nmcli -g IP4.DNS connection show UUID` ("a | b"): the
// servers NetworkManager has applied to the profile's device.
std::vector<std::string> parse_nm_applied_dns(std::string_view output);

// The second (Unix time) in which the DHCPv4 lease shown by
// `nmcli -g DHCP4.OPTION connection show UUID` ("name = value | ...") was
// granted: its expiry less its lease time.  None when either is missing or
// not a whole number (no lease, or the profile is not active).  An
// infinite lease (dhcp_lease_time 4294967295) has no expiry and reads as
// none too: there is no second to wait for, since NetworkManager 1.42
// never applies a reapply on such a lease at all (the backend finds that
// out by what is applied and brings the profile up again).
std::optional<std::int64_t> parse_nm_lease_granted(std::string_view options);

// The DNS servers of the DHCPv4 lease in the same output (its
// domain_name_servers option, in standard text form); none when the output
// shows no lease at all, empty when the lease names no server.
std::optional<std::vector<std::string>> parse_nm_lease_dns(std::string_view options);

// Whether NetworkManager's record of a device (the keyfile it keeps in
// /run/NetworkManager/devices/IFINDEX while it manages the device, left in
// place when it stops) says that it manages the device.
bool parse_nm_device_managed(std::string_view record);

// One line of `resolvectl dns` output (all links): "Global" for the global
// servers, else the link's name, with the addresses it lists (as
// parse_resolvectl_dns reads them).
struct ResolvedLinkDns {
  std::string link;
  std::vector<std::string> servers;
  bool operator==(const ResolvedLinkDns&) const = default;
};
std::vector<ResolvedLinkDns> parse_resolved_links_dns(std::string_view output);

// The links of `resolvectl dns` output (all links) that have DNS servers:
// "Global" for the global servers, else the link's name.
std::vector<std::string> parse_resolved_links_with_servers(std::string_view output);

// The nameserver addresses of a resolv.conf text, in file order with
// duplicates; lines whose address carries a port, a zone or anything
// else give nothing.
std::vector<std::string> resolv_conf_nameservers(std::string_view text);

// The addresses of `resolvectl dns DEV` output, in standard text form,
// without ports, zones, server names or repeats.
std::vector<std::string> parse_resolvectl_dns(std::string_view output);

// Whether a failure text of resolvectl says that the caller lacks the
// right (polkit refused, or would have asked for a password).
bool is_permission_refusal(std::string_view error);

}  // namespace kavro
