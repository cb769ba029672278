#include "api/ip_endpoints.h"

#include "api/json_read.h"
#include "api/request_sender.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;

Task<ApiResult<IpStatusReply>> fetch_ip_status(std::shared_ptr<HttpClient> client, std::string token) {
  auto request = api_request(*client, "GET", "/api/dns/ips");
  auto reply = co_await send_api_request(client, std::move(request), "GET /api/dns/ips", std::move(token));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_ip_status(*reply);
}

std::string post_ip_body(const std::string& ip, const std::optional<std::string>& replace_ip) {
  nlohmann::ordered_json body;
  body["ip"] = ip;
  body["label"] = "Desktop Client";
  if (replace_ip) body["replace_ip"] = *replace_ip;
  return body.dump();
}

Task<ApiResult<PostIpOutcome>> post_ip(std::shared_ptr<HttpClient> client, std::string token, std::string ip,
                                       std::optional<std::string> replace_ip) {
  auto request = api_request(*client, "POST", "/api/dns/ips", post_ip_body(ip, replace_ip));
  auto reply = co_await send_api_request(client, std::move(request), "POST /api/dns/ips", std::move(token));
  if (reply) co_return PostIpOutcome{Registered{}};
  ApiError& error = reply.error();
  if (error.status != 409) co_return std::unexpected(std::move(error));
  PostQuotaFull full;
  if (const json& list = jr::member(error.body, "current_ips"); list.is_array())
    full.current_ips.assign(list.begin(), list.end());
  const json& new_ip = jr::member(error.body, "new_ip");
  full.new_ip = new_ip.is_string() ? new_ip.get<std::string>() : ip;
  full.message = std::move(error.message);
  co_return PostIpOutcome{std::move(full)};
}

}  // namespace kavro
