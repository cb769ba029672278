#include "api/ip_endpoints.h"

#include <algorithm>

#include "api/json_read.h"
#include "api/reply_readers.h"
#include "api/reply_texts.h"
#include "api/request_sender.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;

namespace {

const char* json_kind(const json& value) {
  if (value.is_null()) return "empty or not JSON";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a string";
  if (value.is_number()) return "a number";
  return "a boolean";
}

}  // namespace

Task<ApiResult<IpStatusReply>> fetch_ip_status(std::shared_ptr<HttpClient> client, std::string token) {
  auto request = api_request(*client, "GET", "/api/dns/ips");
  // Every list of this reply is cut further when it is read; this keeps a
  // reply as wide as the body limit from being built whole first.
  request.bounds.most_elements = kMostReadEntries;
  auto reply = co_await send_api_request(client, std::move(request), "GET /api/dns/ips", std::move(token));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!reply->is_object()) {
    log::warn(log::target::api, "api GET /api/dns/ips: the reply is not a JSON object ({})", json_kind(*reply));
    co_return std::unexpected(ApiError{kNoIpStatus, nullptr, std::nullopt});
  }
  std::vector<std::string> cuts;
  IpStatusReply status = read_ip_status(*reply, &cuts);
  for (const auto& cut : cuts) log::warn(log::target::api, "api GET /api/dns/ips: {}", cut);
  co_return status;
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
  if (const json& list = jr::member(error.body, "current_ips"); list.is_array()) {
    full.listed = list.size();
    const std::size_t kept = std::min(list.size(), kMostAddresses);
    if (kept < list.size())
      log::warn(log::target::api, "api: the reply lists {} entries in current_ips; only the first {} are kept",
                list.size(), kept);
    full.current_ips.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) full.current_ips.push_back(quota_entry(list[i]));
    if (!list.empty())
      if (auto last = jr::whole_text(list.back(), "ip_address", reply_text::kMostAddressChars); !last.empty())
        full.last_ip = std::move(last);
  }
  // The address the service names, unless it is longer than any address.
  full.new_ip = ip;
  if (const json& named = jr::member(error.body, "new_ip"); named.is_string()) {
    const auto& text = named.get_ref<const std::string&>();
    if (first_chars(text, reply_text::kMostAddressChars).size() == text.size()) full.new_ip = text;
  }
  full.message = std::move(error.message);
  co_return PostIpOutcome{std::move(full)};
}

}  // namespace kavro
