#include "api/account_figures.h"

#include <algorithm>

#include "api/ip_endpoints.h"
#include "api/json_read.h"
#include "api/request_sender.h"
#include "api/service_clients.h"
#include "state/shared_state.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;

Task<ApiResult<void>> fetch_account_figures(std::shared_ptr<SharedState> state, std::function<void()> label_stored) {
  const auto session = state->session();
  if (!session) co_return std::unexpected(sign_in_first());
  const std::optional<std::string> token = session->token;
  auto client = state->service_client;
  // A sign-out (or a new sign-in) while a request ran: what it read
  // belongs to a session that is gone, and is dropped.
  auto store = [&](auto&& fn) { return state->store_for_session(session->generation, fn); };
  // A request's failure after the session changed is no answer for the
  // session in force now (an old token's 401 must not sign out a new one).
  auto failed = [&](ApiError error) { return std::unexpected(store([] {}) ? std::move(error) : session_changed()); };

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
        if (label_stored) label_stored();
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
    if (!store([&] { state->rank.set(read_rank(*referral, service_link_hosts())); }))
      co_return std::unexpected(session_changed());
  } else if (referral.error().status == 401) {
    co_return failed(std::move(referral.error()));
  }
  co_return ApiResult<void>{};
}

}  // namespace kavro
