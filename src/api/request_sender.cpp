#include "api/request_sender.h"

#include <malloc.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/json_read.h"
#include "api/reply_texts.h"
#include "platform/base/json_parse.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"

namespace kavro {

using nlohmann::json;

ApiRequest api_request(const HttpClient& client, std::string method, const std::string& path,
                       std::optional<std::string> body) {
  return ApiRequest{std::move(method), client.base_url() + path, std::move(body)};
}

std::string describe_transport_error(const HttpError& error) {
  const char* kind = "other";
  if (error.timed_out) kind = "timeout";
  else if (error.connect_phase) kind = "connect";
  else if (error.category == HttpError::Category::Request) kind = "request";
  else if (error.category == HttpError::Category::Body) kind = "body";
  std::vector<std::string> kept;
  for (const auto& cause : error.causes)
    if (std::find(kept.begin(), kept.end(), cause) == kept.end()) kept.push_back(cause);
  std::string out = std::string("[") + kind + "] " + error.text;
  if (!kept.empty()) {
    out += " | cause: ";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out += " | ";
      out += kept[i];
    }
  }
  return out;
}

namespace {

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// True once the awaiting task was cancelled: the call is then abandoned
// without a word in the log.
Task<bool> abandoned() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

ApiError unreachable(const HttpClient& client, const HttpError& error) {
  ApiError out{"Cannot reach " + client.base_host() + ": " + error.text, nullptr, std::nullopt};
  out.unreachable = true;
  return out;
}

// A success whose body did not arrive whole: the service answered, but
// there is no answer to read.  Like a failed exchange, it settles nothing
// about the service's view (the caller treats it as not reached).
ApiError broken_body(const HttpClient& client, int status, const HttpError& error) {
  std::string message = error.too_large ? fmt::format("{} answered (HTTP {}), but its reply was not read: {}",
                                                      client.base_host(), status, error.text)
                                        : fmt::format("{} answered (HTTP {}), but its reply broke off: {}",
                                                      client.base_host(), status, error.text);
  ApiError out{std::move(message), nullptr, std::nullopt};
  out.unreachable = true;
  return out;
}

// A reply body from which on the memory read for it is handed back to the
// system at once.
constexpr std::size_t kLargeBodyBytes = 256 * 1024;

// "the reply was cut: ..." with each bound the reply ran over.
std::string describe_cuts(const JsonCuts& cuts, const JsonBounds& bounds) {
  std::vector<std::string> parts;
  if (cuts.elements) parts.push_back(fmt::format("a list holds more than {} entries", bounds.most_elements));
  if (cuts.members) parts.push_back(fmt::format("an object holds more than {} members", bounds.most_members));
  if (cuts.strings) parts.push_back(fmt::format("a text runs over {} bytes", bounds.most_string_bytes));
  if (cuts.depth) parts.push_back(fmt::format("values nest deeper than {} levels", bounds.most_depth));
  if (cuts.values) parts.push_back(fmt::format("it holds more than {} values", bounds.most_values));
  if (cuts.text) parts.push_back(fmt::format("its texts run over {} bytes in all", bounds.most_text_bytes));
  return fmt::format("the reply was cut ({}); the rest was not read", fmt::join(parts, ", "));
}

}  // namespace

Task<ApiResult<json>> send_api_request(std::shared_ptr<HttpClient> client, ApiRequest request, std::string label,
                                       std::optional<std::string> token) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.body = request.body;
  if (token) http.headers.push_back({"Authorization", "Bearer " + *token});
  const auto start = std::chrono::steady_clock::now();

  if (co_await abandoned()) co_return std::unexpected(ApiError{"request cancelled", nullptr, std::nullopt});
  HttpOutcome outcome = co_await client->send(http);
  if (co_await abandoned()) co_return std::unexpected(ApiError{"request cancelled", nullptr, std::nullopt});
  if (!outcome && outcome.error().connect_phase) {
    log::info(log::target::api, "api {} could not connect ({}), trying once more", label,
              log_safe(describe_transport_error(outcome.error())));
    co_await sleep_for(std::chrono::milliseconds(800));
    outcome = co_await client->send(http);
    if (co_await abandoned()) co_return std::unexpected(ApiError{"request cancelled", nullptr, std::nullopt});
  }
  if (!outcome) {
    log::warn(log::target::api, "api {} failed after {} ms: {}", label, ms_since(start),
              log_safe(describe_transport_error(outcome.error())));
    co_return std::unexpected(unreachable(*client, outcome.error()));
  }
  const int status = outcome->status;
  const bool success = status >= 200 && status <= 299;
  if (!outcome->body && success) {
    // A success whose body broke off (or ran over the limit) is no
    // answer: the exchange failed.
    log::warn(log::target::api, "api {} failed after {} ms: {}", label, ms_since(start),
              log_safe(describe_transport_error(outcome->body.error())));
    co_return std::unexpected(broken_body(*client, status, outcome->body.error()));
  }
  // Any other status stands whatever became of its body (a cut-off 401
  // still means the session was rejected); a body that did not arrive
  // whole counts as no body, and so does one that is not JSON.  A success
  // whose body nests too deep to be handled safely is no answer.
  json value = nullptr;
  std::optional<std::string> too_deep;
  if (outcome->body) {
    too_deep = json_nesting_error(*outcome->body);
    JsonCuts cuts;
    if (!too_deep)
      if (auto parsed = parse_json_bounded(*outcome->body, request.bounds, cuts)) value = std::move(*parsed);
    if (cuts.any()) log::warn(log::target::api, "api {}: {}", label, describe_cuts(cuts, request.bounds));
    // The body and the parser's buffers were freed, but the allocator
    // keeps freed memory in the arena of the thread that read it, and the
    // replies are read on whichever worker runs the call: a large body
    // would leave megabytes held in each.  They go back to the system.
    if (outcome->body->size() >= kLargeBodyBytes) {
      *outcome->body = std::string();
      malloc_trim(0);
    }
  }
  const auto elapsed = ms_since(start);
  if (success && too_deep) {
    log::warn(log::target::api, "api {} -> {} in {} ms: the reply was refused: {}", label, status, elapsed,
              *too_deep);
    co_return std::unexpected(ApiError{"The server's answer is nested too deeply to be read.", nullptr,
                                       static_cast<std::uint16_t>(status)});
  }
  if (success) {
    log::debug(log::target::api, "api {} -> {} in {} ms", label, status, elapsed);
    co_return value;
  }
  std::string log_text = "no error text";
  const json& code = json_read::member(value, "code");
  const json& error = json_read::member(value, "error");
  if (code.is_string()) log_text = json_read::text(value, "code", reply_text::kMostLoggedChars);
  else if (error.is_string()) log_text = json_read::text(value, "error", reply_text::kMostLoggedChars);
  log::warn(log::target::api, "api {} -> {} in {} ms: {}", label, status, elapsed, log_safe(log_text));
  std::string message = error.is_string() ? json_read::text(value, "error", reply_text::kMostMessageChars)
                                          : "Server error (HTTP " + std::to_string(status) + ")";
  co_return std::unexpected(ApiError{std::move(message), std::move(value), static_cast<std::uint16_t>(status)});
}

}  // namespace kavro
