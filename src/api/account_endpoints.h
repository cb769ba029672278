#pragma once
// Changes to the account's state at the service: deleting a registered
// address and choosing the exit hub.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "api/api_error.h"
#include "platform/http/http_client.h"
#include "platform/base/runtime.h"

namespace kavro {

inline constexpr const char* kNotIpv4 = "Not a valid IPv4 address.";

// DELETE /api/dns/ips/{ip}.  The address goes into the path only when it
// is a dotted-quad IPv4 address of at most 15 characters; anything else
// fails with kNotIpv4 (no status) and nothing is sent.
Task<ApiResult<void>> delete_ip(std::shared_ptr<HttpClient> client, std::string token, std::string ip);

// POST /api/dns/exit-hub {"hub"}; the reply, and the body of a refusal, as
// exit_hub_reply (reply_readers.h) keeps them.
Task<ApiResult<nlohmann::json>> post_exit_hub(std::shared_ptr<HttpClient> client, std::string token, std::string hub);

}  // namespace kavro
