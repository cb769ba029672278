#include "api/account_refresh.h"

#include <algorithm>

#include "api/ip_endpoints.h"
#include "api/json_read.h"
#include "api/request_sender.h"
#include "state/shared_state.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;

namespace {

std::uint8_t capped_rank(std::uint64_t rank) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(rank, 4)); }

}  // namespace

Bandwidth read_bandwidth(const json& reply) {
  Bandwidth b;
  const json& monthly = jr::member(reply, "monthly");
  b.total_bytes = jr::unsigned_int(monthly, "total_bytes").value_or(0);
  b.rx_bytes = jr::unsigned_int(monthly, "rx_bytes").value_or(0);
  b.tx_bytes = jr::unsigned_int(monthly, "tx_bytes").value_or(0);
  b.limit_bytes = jr::unsigned_int(jr::member(reply, "limit"), "effective_bytes");
  if (b.limit_bytes) b.remaining_bytes = *b.limit_bytes > b.total_bytes ? *b.limit_bytes - b.total_bytes : 0;
  b.usage_percent = static_cast<std::uint32_t>(jr::unsigned_int(reply, "usage_percent").value_or(0) & 0xffffffffu);
  b.blocked = jr::boolean(reply, "blocked");
  return b;
}

std::optional<RankInfo> read_rank(const json& reply) {
  auto rank = jr::unsigned_int(reply, "rank");
  if (!rank) return std::nullopt;
  RankInfo r;
  r.rank = capped_rank(*rank);
  r.invites = jr::unsigned_int(reply, "total_referrals").value_or(0);
  r.buyers = jr::unsigned_int(reply, "paid_referrals").value_or(0);
  r.commission_rate = jr::number(reply, "commission_rate").value_or(0.0);
  if (const json& next = jr::member(reply, "next_rank"); next.is_object()) {
    r.next = NextRank{capped_rank(jr::unsigned_int(next, "rank").value_or(0)),
                      jr::unsigned_int(next, "invites").value_or(0), jr::unsigned_int(next, "buyers").value_or(0)};
  }
  r.referral_link = jr::text(reply, "referral_link");
  return r;
}

Task<ApiResult<void>> refresh_account(std::shared_ptr<SharedState> state) {
  const auto session = state->session();
  if (!session) co_return std::unexpected(sign_in_first());
  const std::optional<std::string> token = session->token;
  auto client = state->service_client;
  // A sign-out (or a new sign-in) while a request ran: what it read
  // belongs to a session that is gone, and is dropped.
  auto store = [&](auto&& fn) { return state->store_for_session(session->generation, fn); };
  // A request's failure after the session changed is no answer for the
  // session in force now (an old token's 401 must not sign out a new one).
  auto failed = [&](ApiError error) {
    return std::unexpected(store([] {}) ? std::move(error) : session_changed());
  };

  auto status = co_await fetch_ip_status(client, *token);
  if (!status) co_return failed(std::move(status.error()));
  if (!store([&] { state->store_ip_status(*status); })) co_return std::unexpected(session_changed());

  auto label = state->user_email.get();
  if (!label || label->ends_with(".invalid")) {
    auto me = co_await send_api_request(client, api_request(*client, "GET", "/api/auth/me"), "GET /api/auth/me",
                                        token);
    if (me) {
      if (auto fresh = account_label(jr::member(*me, "user"))) {
        if (!store([&] { state->user_email.set(*fresh); })) co_return std::unexpected(session_changed());
        state->save_settings();
      }
    }
  }

  auto traffic = co_await send_api_request(client, api_request(*client, "GET", "/api/user/bandwidth"),
                                           "GET /api/user/bandwidth", token);
  if (traffic) {
    if (!store([&] { state->bandwidth.set(read_bandwidth(*traffic)); })) co_return std::unexpected(session_changed());
  } else if (traffic.error().status == 401) {
    co_return failed(std::move(traffic.error()));
  }

  auto referral = co_await send_api_request(client, api_request(*client, "GET", "/api/user/referral-stats"),
                                            "GET /api/user/referral-stats", token);
  if (referral) {
    if (!store([&] { state->rank.set(read_rank(*referral)); })) co_return std::unexpected(session_changed());
  } else if (referral.error().status == 401) {
    co_return failed(std::move(referral.error()));
  }
  co_return ApiResult<void>{};
}

}  // namespace kavro
