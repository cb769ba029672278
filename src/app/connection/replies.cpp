#include "app/connection/replies.h"

namespace kavro {

using nlohmann::ordered_json;

ordered_json connected_reply(std::string message, const std::optional<std::string>& replaced_ip) {
  ordered_json reply;
  reply["connected"] = true;
  reply["ip_synced"] = true;
  reply["message"] = std::move(message);
  reply["replaced_ip"] = replaced_ip ? ordered_json(*replaced_ip) : ordered_json(nullptr);
  return reply;
}

ordered_json device_limit_reply(std::vector<nlohmann::json> current_ips, std::string new_ip) {
  ordered_json reply;
  reply["connected"] = false;
  reply["current_ips"] = ordered_json::array();
  for (auto& ip : current_ips) reply["current_ips"].push_back(ordered_json(std::move(ip)));
  reply["new_ip"] = std::move(new_ip);
  reply["quota_full"] = true;
  return reply;
}

}  // namespace kavro
