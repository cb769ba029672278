#pragma once
// The replies that connecting and replacing a device share, their keys in
// alphabetical order.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kavro {

// {connected: true, ip_synced: true, message, replaced_ip (or null)}.
nlohmann::ordered_json connected_reply(std::string message, const std::optional<std::string>& replaced_ip);

// {connected: false, current_ips (as the service listed them), new_ip,
// quota_full: true}: the device limit, nothing switched.
nlohmann::ordered_json device_limit_reply(std::vector<nlohmann::json> current_ips, std::string new_ip);

}  // namespace kavro
