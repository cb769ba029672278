#pragma once
// The one way to call the service's API: bearer token, one second attempt
// when the connection could not be made, timing lines in the log, and the
// reply turned into its JSON value or an ApiError.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "api/api_error.h"
#include "platform/http/http_client.h"
#include "platform/base/json_parse.h"
#include "platform/base/runtime.h"

namespace kavro {

// What is built of a reply, whatever its status: every list, member and
// text the client reads fits with room to spare (the readers cut each text
// further to what its field needs), and a reply of any shape under the
// body limit builds no more than a few megabytes.  The rest is read past,
// and the cut logged.
inline constexpr JsonBounds kReplyBounds{
    .most_elements = 5000,
    .most_members = 256,
    .most_string_bytes = 16 * 1024,
    .most_depth = 8,
    .most_values = 50'000,
    .most_text_bytes = 1 << 20,
};

// A prepared request: method, full URL (query included) and an optional
// JSON body, already written compactly.
struct ApiRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  // What is built of the reply.
  JsonBounds bounds = kReplyBounds;
};

// The service base URL of `client` followed by `path`.
ApiRequest api_request(const HttpClient& client, std::string method, const std::string& path,
                       std::optional<std::string> body = std::nullopt);

// Sends the request; the reply's JSON value (null when the body is empty
// or not JSON) for a 2xx answer, otherwise an ApiError.  A 2xx reply whose
// body breaks off or runs over the client's limit is a failure like any
// other broken exchange; any other status keeps its status, with a null
// body.
Task<ApiResult<nlohmann::json>> send_api_request(std::shared_ptr<HttpClient> client, ApiRequest request,
                                                 std::string label, std::optional<std::string> token);

// "[kind] text | cause: a | b": the failure in one line, for the log.
std::string describe_transport_error(const HttpError& error);

inline constexpr const char* kSessionExpired = "Your session has expired. Please sign in again.";

}  // namespace kavro
