#pragma once
// The IP registration check run before the system DNS goes to the relays
// and whenever the network may have changed.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/api_error.h"
#include "platform/runtime.h"

namespace kavro {

class SharedState;

// The relays accept this connection's address; `replaced_ip` is the
// registered address given up for it, if any.
struct Allowed {
  std::optional<std::string> replaced_ip;
};
// The account's address limit is reached and nothing was changed.
struct QuotaFull {
  std::vector<nlohmann::json> current_ips;
  std::string new_ip;
};
using AllowOutcome = std::variant<Allowed, QuotaFull>;

inline constexpr const char* kNoPublicIpv4 =
    "Could not detect a public IPv4 address for this connection. The KAVRO relays need IPv4.";
inline constexpr const char* kBehindVpn =
    "You are connected through the KAVRO VPN (WireGuard), so this connection's IP cannot be registered for DNS. "
    "Turn the VPN off to use DNS.";

// Nothing of a reply is stored once the session that asked has signed out
// or in anew; the result is then an ApiError with session_changed set.
Task<ApiResult<AllowOutcome>> register_public_ip(std::shared_ptr<SharedState> state);

}  // namespace kavro
