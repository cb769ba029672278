#pragma once
// GET and POST /api/dns/ips: this connection's address and the account's
// plan, hubs, addresses and notices; registering an address.  Also the
// label shown for the signed-in account.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/api_error.h"
#include "api/reply_readers.h"
#include "platform/http/http_client.h"
#include "platform/base/runtime.h"
#include "state/ip_status_reply.h"

namespace kavro {

// The service took the address (any 2xx).
struct Registered {};
// HTTP 409: the account's address limit is reached.
struct PostQuotaFull {
  // As the service sent them, at most kMostAddresses of them (the first).
  std::vector<nlohmann::json> current_ips;
  std::string new_ip;
  std::string message;
  // How many the service listed, and its last entry's "ip_address" when
  // that is a text: the address an automatic replacement gives up.
  std::size_t listed = 0;
  std::optional<std::string> last_ip;
};
using PostIpOutcome = std::variant<Registered, PostQuotaFull>;

inline constexpr const char* kNoIpStatus =
    "The KAVRO server answered without this connection's IP status: its reply was empty or not a JSON object.";

// A success whose reply is no JSON object (an empty body, a web page, an
// array) is an ApiError (kNoIpStatus, no status): it tells nothing about
// the address, and stored it would wipe the account's figures.
Task<ApiResult<IpStatusReply>> fetch_ip_status(std::shared_ptr<HttpClient> client, std::string token);

// The POST body: {"ip", "label": "Desktop Client"[, "replace_ip"]}.
std::string post_ip_body(const std::string& ip, const std::optional<std::string>& replace_ip);

Task<ApiResult<PostIpOutcome>> post_ip(std::shared_ptr<HttpClient> client, std::string token, std::string ip,
                                       std::optional<std::string> replace_ip);

}  // namespace kavro
