// libFuzzer target: every reader of the service's replies and every command
// answer built from them must take any reply without crashing or reading
// outside it.  Replies come two ways: as raw text (which must pass the
// nesting-limited parser first, as every reply does), and built from the
// input as JSON of the shapes the readers look for (keys from their own
// vocabulary, values of every type, nesting around the limit).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_read.h"
#include "api/reply_readers.h"
#include "app/connection/replies.h"
#include "platform/base/json_depth.h"
#include "state/ipv4_address.h"
#include "watch/alert_rules.h"
#include "watch/exit_path_reply.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kKeys[] = {"client_ip",
                                 "client_ip_status",
                                 "is_owned_by_you",
                                 "is_permanent",
                                 "added_by_another_user",
                                 "ips",
                                 "ips_locked",
                                 "max_allowed",
                                 "ip_address",
                                 "label",
                                 "is_current",
                                 "is_expired",
                                 "is_locked",
                                 "remaining_seconds",
                                 "plan_info",
                                 "plan_name",
                                 "is_paid",
                                 "is_trial",
                                 "remaining_days",
                                 "remaining_formatted",
                                 "exit_hub",
                                 "exit_hubs",
                                 "id",
                                 "title",
                                 "subtitle",
                                 "note",
                                 "paid_only",
                                 "quality",
                                 "level",
                                 "loss_1h",
                                 "loss_24h",
                                 "rtt_ms",
                                 "best",
                                 "service_notices",
                                 "kind",
                                 "path",
                                 "standin",
                                 "message",
                                 "trial_expired_notice",
                                 "total_bytes",
                                 "rx_bytes",
                                 "tx_bytes",
                                 "effective_bytes",
                                 "limit",
                                 "usage_percent",
                                 "blocked",
                                 "monthly",
                                 "rank",
                                 "next_rank",
                                 "invites",
                                 "buyers",
                                 "paid_referrals",
                                 "total_referrals",
                                 "commission_rate",
                                 "referral_link",
                                 "token",
                                 "user",
                                 "email",
                                 "phone",
                                 "is_new",
                                 "secret",
                                 "url",
                                 "code",
                                 "expires_in",
                                 "interval",
                                 "status",
                                 "current_ips",
                                 "new_ip",
                                 "warning",
                                 "warning_en",
                                 "error",
                                 "version",
                                 "notes",
                                 "en",
                                 "fa",
                                 "relays",
                                 "split_names",
                                 "samples",
                                 "sent",
                                 "recv",
                                 "rtt",
                                 "timeout"};

json build(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, depth >= 80 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeIntegral<std::uint64_t>();
    case 4: return in.ConsumeFloatingPoint<double>();
    case 5: return in.ConsumeRandomLengthString(64);
    case 6: {
      // Addresses the readers compare, some of them nearly right.
      constexpr const char* kTexts[] = {"203.0.113.7",
                                        "10.0.0.1",
                                        "010.1.2.3",
                                        "255.255.255.255",
                                        "1.2.3",
                                        "https://k.example/d",
                                        "https://k.example/\n",
                                        "",
                                        "0",
                                        "ovh"};
      return kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
    }
    case 7: {
      json array = json::array();
      const auto n = in.ConsumeIntegralInRange<int>(0, 4);
      for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) array.push_back(build(in, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      const auto n = in.ConsumeIntegralInRange<int>(0, 6);
      for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        std::string key = in.ConsumeBool() ? kKeys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)]
                                           : in.ConsumeRandomLengthString(16);
        object[key] = build(in, depth + 1);
      }
      return object;
    }
  }
}

// As the framework writes an answer for the page.
std::string answer_text(const ordered_json& answer) {
  return answer.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// As the program parses every text it reads (platform/json_parse.cpp): the
// nesting is counted first, and only text within the limit is parsed.
template <class Json>
std::optional<Json> parse_limited(std::string_view text) {
  if (kavro::json_nesting_error(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void read_reply(const json& reply) {
  // The readers of the service's replies.
  const auto status = kavro::read_ip_status(reply);
  check(status.client_ip.empty() || reply.is_object());
  (void)kavro::read_bandwidth(reply);
  static const std::vector<std::string> hosts = {"kavro.example"};
  if (const auto rank = kavro::read_rank(reply, hosts); rank && !rank->referral_link.empty()) {
    check(kavro::is_service_link(rank->referral_link, hosts));
    for (char c : rank->referral_link) check(c > ' ' && c < 0x7f);
  }
  (void)kavro::account_label(kavro::json_read::member(reply, "user"));
  (void)kavro::reply_token(reply);
  const auto start = kavro::read_app_login_start(reply);
  if (start.usable()) {
    check(start.url.starts_with("https://"));
    for (char c : start.url) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
  (void)kavro::read_release_answer(reply, "https://panel.example/");
  (void)kavro::read_exit_path_reply(reply);

  // The answers built from a reply: the phone sign-in passes it on whole;
  // the device limit passes the 409's list on; the exit hub copies fields.
  check(parse_limited<ordered_json>(answer_text(ordered_json(reply))).has_value());
  std::vector<json> current;
  if (const json& list = kavro::json_read::member(reply, "current_ips"); list.is_array())
    current.assign(list.begin(), list.end());
  const json& new_ip = kavro::json_read::member(reply, "new_ip");
  auto limit = kavro::device_limit_reply(std::move(current), new_ip.is_string() ? new_ip.get<std::string>() : "");
  check(parse_limited<ordered_json>(answer_text(limit)).has_value());
  ordered_json hub;
  for (const char* key : {"exit_hub", "message", "warning", "warning_en"})
    hub[key] = ordered_json(kavro::json_read::member(reply, key));
  check(parse_limited<ordered_json>(answer_text(hub)).has_value());

  if (reply.is_object())
    if (auto ip = reply.find("client_ip"); ip != reply.end() && ip->is_string()) {
      const auto& text = ip->get_ref<const std::string&>();
      if (kavro::is_private_or_shared_ipv4(text)) check(kavro::is_ipv4(text));
      if (auto octets = kavro::read_ipv4(text))
        check(text == std::to_string((*octets)[0]) + "." + std::to_string((*octets)[1]) + "." +
                          std::to_string((*octets)[2]) + "." + std::to_string((*octets)[3]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    // Raw text, as the service could send it.
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto reply = parse_limited<json>(text);
    if (!reply) return 0;
    check(!kavro::json_nesting_error(reply->dump()));
    read_reply(*reply);
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  const json built = build(in, 0);
  // Every reply reaches the readers through the parser, which refuses
  // nesting past its limit.
  // (Invalid UTF-8 in the built strings is written replaced: a parsed
  // reply never holds any.)
  const std::string text = built.dump(-1, ' ', false, json::error_handler_t::replace);
  auto reply = parse_limited<json>(text);
  if (!reply) {
    check(kavro::json_nesting_error(text).has_value());
    return 0;
  }
  // The parser gives back what was built, unless replacing invalid UTF-8
  // changed it (two keys may become one).
  if (text == built.dump(-1, ' ', false, json::error_handler_t::ignore)) check(*reply == built);
  read_reply(*reply);
  return 0;
}
