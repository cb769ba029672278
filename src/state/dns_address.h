#pragma once
// The shapes of what the DNS control reads from network programs and from
// dns_backup.json before it hands any of it to a program: server addresses
// and NetworkManager connection UUIDs.
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// The text, taken whole, as an IPv4 address in dotted form or an IPv6
// address (no port, brackets or zone), written in standard form: dotted
// decimal, or the compressed lower-case IPv6 form.  None for anything else.
std::optional<std::string> canonical_ip_address(std::string_view text);

// Whether canonical_ip_address reads the text.
bool is_ip_address(std::string_view text);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either
// case elsewhere.
bool is_nm_uuid(std::string_view text);

}  // namespace kavro
