#pragma once
// TCP connect probes to the relays.  probe_relay_latency (relay_list.h)
// probes the relay list on port 80 or 53; the general form takes the
// addresses, the port and the limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/runtime.h"

namespace kavro {

inline constexpr std::chrono::milliseconds kRelayProbeLimit{3000};

// Opens one TCP connection to every address at once and closes each as
// soon as it is established, without sending anything.  The fastest
// connect in whole milliseconds (at least 1), or none when no address
// accepted within `limit`.
Task<std::optional<std::uint32_t>> probe_tcp_latency(std::vector<std::string> addresses, std::uint16_t port,
                                                     std::chrono::milliseconds limit = kRelayProbeLimit);

}  // namespace kavro
