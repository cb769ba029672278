#include "api/account_endpoints.h"

#include "api/registration.h"
#include "api/reply_readers.h"
#include "api/request_sender.h"
#include "state/ipv4_address.h"

namespace kavro {

Task<ApiResult<void>> delete_ip(std::shared_ptr<HttpClient> client, std::string token, std::string ip) {
  // Page text never reaches the URL unchecked: four plain decimal numbers
  // and dots need no escaping.
  if (!is_ipv4(ip)) co_return std::unexpected(ApiError{kNotIpv4, nullptr, std::nullopt});
  auto request = api_request(*client, "DELETE", "/api/dns/ips/" + ip);
  auto reply = co_await send_api_request(std::move(client), std::move(request), "DELETE /api/dns/ips/:ip",
                                         std::move(token));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return ApiResult<void>{};
}

Task<ApiResult<nlohmann::json>> post_exit_hub(std::shared_ptr<HttpClient> client, std::string token,
                                              std::string hub) {
  nlohmann::ordered_json body;
  body["hub"] = std::move(hub);
  auto request = api_request(*client, "POST", "/api/dns/exit-hub", body.dump());
  auto reply = co_await send_api_request(std::move(client), std::move(request), "POST /api/dns/exit-hub",
                                         std::move(token));
  if (!reply) {
    reply.error().body = exit_hub_reply(reply.error().body);
    co_return reply;
  }
  co_return exit_hub_reply(*reply);
}

}  // namespace kavro
