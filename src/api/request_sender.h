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
#include "platform/http_client.h"
#include "platform/runtime.h"

namespace kavro {

// A prepared request: method, full URL (query included) and an optional
// JSON body, already written compactly.
struct ApiRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  // The most elements kept of each list of a 2xx reply while it is read
  // (the rest are never built, and the cut is logged); 0: all.
  std::size_t most_list_entries = 0;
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
