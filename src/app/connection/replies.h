#pragma once
// The replies that connecting and replacing a device share, their keys in
// alphabetical order.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kavro {

// A connect that a disconnect or a sign-out overtook while the service
// checked the address: nothing was switched.
inline constexpr const char* kConnectCalledOff =
    "Not connected: a disconnect or sign-out came while this connection's address was being checked, so the DNS "
    "was left as it is.";

// {connected: true, ip_synced: true, message, replaced_ip (or null)}.
nlohmann::ordered_json connected_reply(std::string message, const std::optional<std::string>& replaced_ip);

// {connected: false, current_ips (as the service listed them), new_ip,
// quota_full: true}: the device limit, nothing switched.
nlohmann::ordered_json device_limit_reply(std::vector<nlohmann::json> current_ips, std::string new_ip);

}  // namespace kavro
