#pragma once
// The IP registration check run before the system DNS goes to the relays
// and whenever the network may have changed.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/api_error.h"
#include "platform/base/runtime.h"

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

inline constexpr const char* kRegistrationCalledOff = "The address was not registered: the request was withdrawn.";

// Asked right before every request that would register the address (a
// replacement included): false withdraws it.
using RegistrationGate = std::function<bool()>;

// Nothing of a reply is stored once the session that asked has signed out
// or in anew; the result is then an ApiError with session_changed set.
// When `may_register` says no, nothing is registered and the result is an
// ApiError with called_off set; without it, every registration is made.
Task<ApiResult<AllowOutcome>> register_public_ip(std::shared_ptr<SharedState> state,
                                                 RegistrationGate may_register = {});

}  // namespace kavro
