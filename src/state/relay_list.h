#pragma once
// The process-wide relay list and the relays' TCP latency.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/runtime.h"

namespace kavro {

// The relay list: a copy of the stored list, or the two built-in relays
// when none is stored.  Never empty.
std::vector<std::string> relay_list();

// Replaces the stored list when every entry is a dotted-quad IPv4 address
// of at most 15 characters and there are at most 4 entries.  Returns
// whether the list was taken; a rejected list changes nothing.  An empty
// list is rejected.
bool set_relay_list(const std::vector<std::string>& addresses);

// True when the text equals one of the four built-in relay addresses or
// an entry of the stored list (text comparison).
bool is_relay_address(std::string_view address);

// Connects to every relay at once (TCP port 80 when use_port_80, else 53),
// 3 seconds each, and closes without sending anything.  The fastest
// connect in milliseconds (at least 1), or none when no relay accepted.
Task<std::optional<std::uint32_t>> probe_relay_latency(bool use_port_80);

}  // namespace kavro
