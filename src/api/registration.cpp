#include "api/registration.h"

#include "api/ip_endpoints.h"
#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/ipv4_address.h"
#include "state/relay_list.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

const char* yes_no(bool b) { return b ? "true" : "false"; }

ApiError registration_called_off() {
  ApiError error{kRegistrationCalledOff, nullptr, std::nullopt};
  error.called_off = true;
  return error;
}

}  // namespace

Task<ApiResult<AllowOutcome>> register_public_ip(std::shared_ptr<SharedState> state, RegistrationGate may_register) {
  auto session = state->session();
  if (!session) co_return std::unexpected(sign_in_first());
  const std::string& token = session->token;
  auto client = state->service_client;
  // What the service answers is stored only for the session it was asked
  // for: a sign-out (or a new sign-in) while a request ran makes the
  // answer nobody's.
  auto store = [&](auto&& fn) { return state->store_for_session(session->generation, fn); };
  // A request's failure after the session changed is no answer for the
  // session in force now (an old token's 401 must not sign out a new one).
  auto failed = [&](ApiError error) { return std::unexpected(store([] {}) ? std::move(error) : session_changed()); };
  auto withdrawn = [&] { return may_register && !may_register(); };

  auto reply = co_await fetch_ip_status(client, token);
  if (!reply) co_return failed(std::move(reply.error()));
  if (!store([&] { state->store_ip_status(*reply); })) co_return std::unexpected(session_changed());

  const std::string ip = reply->client_ip;
  const auto& st = reply->client_ip_status;
  const bool known = st.is_owned_by_you || st.is_permanent || st.added_by_another_user;
  auto level = known ? log::Level::Debug : log::Level::Info;
  if (level == log::Level::Info || log::max_level() >= log::Level::Debug)
    log::write(level, log::target::desktop,
               fmt::format("allow check: ip={} owned={} permanent={} open_for_other_account={} locked={}",
                           debug_quoted(ip), yes_no(st.is_owned_by_you), yes_no(st.is_permanent),
                           yes_no(st.added_by_another_user), yes_no(reply->locked_notice.has_value())));

  if (!is_ipv4(ip)) co_return std::unexpected(ApiError{kNoPublicIpv4, nullptr, std::nullopt});
  if (is_private_or_shared_ipv4(ip)) co_return std::unexpected(ApiError{kBehindVpn, nullptr, std::nullopt});
  if (known) co_return AllowOutcome{Allowed{}};
  if (reply->locked_notice) co_return std::unexpected(ApiError{*reply->locked_notice, nullptr, 403});

  if (withdrawn()) co_return std::unexpected(registration_called_off());
  auto first = co_await post_ip(client, token, ip, std::nullopt);
  if (!first) co_return failed(std::move(first.error()));
  if (std::holds_alternative<Registered>(*first)) {
    log::info(log::target::desktop, "allow: {} registered on the relays", ip);
    if (!store([&] { state->ip_synced.set(true); })) co_return std::unexpected(session_changed());
    co_return AllowOutcome{Allowed{}};
  }
  auto full = std::get<PostQuotaFull>(std::move(*first));
  const bool auto_replace = state->auto_replace_ip.get();
  log::info(log::target::desktop, "allow: device limit reached ({} registered), auto-replace={}", full.listed,
            yes_no(auto_replace));
  // The service's last entry, also when the list was cut.
  std::optional<std::string> give_up;
  if (auto_replace) give_up = full.last_ip;
  // The refusal is shown to the session that asked, or to nobody.
  auto refused = [&]() -> ApiResult<AllowOutcome> {
    if (!store([] {})) return std::unexpected(session_changed());
    return AllowOutcome{QuotaFull{std::move(full.current_ips), std::move(full.new_ip)}};
  };
  if (!give_up) co_return refused();

  if (withdrawn()) co_return std::unexpected(registration_called_off());
  auto second = co_await post_ip(client, token, ip, give_up);
  if (!second) co_return failed(std::move(second.error()));
  if (std::holds_alternative<Registered>(*second)) {
    // The given-up address is the service's own text, escaped like the
    // others (the new one passed the dotted-quad check).
    log::info(log::target::desktop, "allow: {} replaced {}", ip, log_safe(*give_up));
    if (!store([&] { state->ip_synced.set(true); })) co_return std::unexpected(session_changed());
    co_return AllowOutcome{Allowed{give_up}};
  }
  co_return refused();
}

}  // namespace kavro
