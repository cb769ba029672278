// The account's address list and its exit hub.  Arguments that reach the
// log are written log-safe: they come from the page.
#include "api/account_endpoints.h"
#include "api/ip_endpoints.h"
#include "api/json_read.h"
#include "api/registration.h"
#include "app/app_state_view.h"
#include "app/commands/handlers.h"
#include "app/connection/account_refresh.h"
#include "app/connection/dns_jobs.h"
#include "app/connection/replies.h"
#include "app/connection/sign_out.h"
#include "platform/base/utf8_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/ipv4_address.h"
#include "state/shared_state.h"

namespace kavro::commands {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kConnectedIp = "Disconnect first: this is the IP you are connected with.";
constexpr const char* kNoPublicIp = "This connection's public IP is not known yet. Try connecting again.";

// A member of the reply as sent, or null.
ordered_json member_or_null(const json& reply, std::string_view key) {
  return ordered_json(json_read::member(reply, key));
}

}  // namespace

Task<CommandResult> remove_ip(CommandContext ctx) {
  auto ip = ctx.args().string("ip");
  if (!ip) co_return fail(ip.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command remove_ip {}", logged_arg(*ip));
  auto state = *found;
  BlockingPool& pool = ctx.env.runtime.blocking();
  const auto session = state->session();
  if (!session) co_return fail(kSignInFirst);
  if (!is_ipv4(*ip)) co_return fail(kNotIpv4);

  auto before = co_await load_state_snapshot(state, pool);
  if (!before) co_return fail(std::move(before.error()));
  // The connection's own address may go only while the DNS is off the
  // relays.
  if (before->connected && *ip == state->public_ip.get()) co_return fail(kConnectedIp);

  ConnectedSink sink = connected_sink(state);
  auto deleted = co_await delete_ip(state->service_client, session->token, *ip);
  if (!deleted) {
    auto text = co_await api_error_text(state, pool, sink, std::move(deleted.error()), session->generation);
    co_return fail(std::move(text));
  }

  // The deletion stands whatever the refresh gives; a rejected session is
  // signed out (the DNS handed back first) and the view shows it.
  auto refreshed = co_await refresh_account(state);
  // Whether it signed out shows in the view.
  if (!refreshed && refreshed.error().status == 401)
    (void)co_await sign_out_rejected_session(state, pool, sink, session->generation);
  co_return co_await view_answer(ctx, state);
}

Task<CommandResult> replace_quota_ip(CommandContext ctx) {
  auto replace_ip = ctx.args().string("replaceIp");
  if (!replace_ip) co_return fail(replace_ip.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  auto state = *found;
  const std::string current = state->public_ip.get();
  log::info(log::target::desktop, "command replace_quota_ip: {} replaces {}", logged_arg(current),
            logged_arg(*replace_ip));
  const auto session = state->session();
  if (!session) co_return fail(kSignInFirst);
  if (!is_ipv4(current)) co_return fail(kNoPublicIp);
  // The address given up is one of the account's, as the service listed it.
  if (!is_ipv4(*replace_ip)) co_return fail(kNotIpv4);

  BlockingPool& pool = ctx.env.runtime.blocking();
  ConnectedSink sink = connected_sink(state);
  // This connects too: a disconnect or sign-out meanwhile comes after it.
  const HandBackMark mark = hand_back_mark(state->dns);
  // replaceIp goes to the service as given, inside the JSON body.
  auto posted = co_await post_ip(state->service_client, session->token, current, *replace_ip);
  if (!posted) {
    auto text = co_await api_error_text(state, pool, sink, std::move(posted.error()), session->generation);
    co_return fail(std::move(text));
  }
  if (auto* full = std::get_if<PostQuotaFull>(&*posted)) {
    log::info(log::target::desktop, "replace: {} is no longer on the account, showing the current list",
              logged_arg(*replace_ip));
    co_return device_limit_reply(std::move(full->current_ips), std::move(full->new_ip));
  }
  // The address is registered for the session that asked, or for nobody:
  // a device signed out meanwhile does not go onto the relays.
  if (!state->store_for_session(session->generation, [&] { state->ip_synced.set(true); }))
    co_return fail(kSessionChanged);
  auto switched = co_await switch_dns_on_unless_handed_back(state, pool, mark);
  if (!switched) co_return fail(kConnectCalledOff);
  auto on = std::move(*switched);
  // The check only brings the connected flag up to date; the answer is the
  // switch's own.
  (void)co_await check_dns_on_relays(state, pool, sink);
  if (!on) co_return fail(std::move(on.error()));
  co_return connected_reply(std::move(*on), *replace_ip);
}

Task<CommandResult> switch_exit_hub(CommandContext ctx) {
  auto hub = ctx.args().string("hub");
  if (!hub) co_return fail(hub.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command switch_exit_hub hub={}", logged_arg(*hub));
  auto state = *found;
  const auto session = state->session();
  if (!session) co_return fail(kSignInFirst);

  // The service judges the hub.
  auto reply = co_await post_exit_hub(state->service_client, session->token, *hub);
  if (!reply) {
    ApiError& error = reply.error();
    // A refusal may name the hub that stays in force.
    const json& staying = json_read::member(error.body, "exit_hub");
    if (staying.is_string()) state->exit_hub.set(staying.get<std::string>());
    ConnectedSink sink = connected_sink(state);
    auto text = co_await api_error_text(state, ctx.env.runtime.blocking(), std::move(sink), std::move(error),
                                        session->generation);
    co_return fail(std::move(text));
  }
  const json& chosen = json_read::member(*reply, "exit_hub");
  const std::string in_force = chosen.is_string() ? chosen.get<std::string>() : *hub;
  state->exit_hub.set(in_force);
  ordered_json answer;
  answer["exit_hub"] = in_force;
  answer["message"] = member_or_null(*reply, "message");
  answer["success"] = true;
  answer["warning"] = member_or_null(*reply, "warning");
  answer["warning_en"] = member_or_null(*reply, "warning_en");
  co_return answer;
}

}  // namespace kavro::commands
