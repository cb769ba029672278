// toggle_connection and flush_dns: the system DNS onto the relays and
// back, and the resolver's cache.
#include "api/registration.h"
#include "app/commands/handlers.h"
#include "app/connection/dns_jobs.h"
#include "app/connection/replies.h"
#include "app/connection/sign_out.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/shared_state.h"

namespace kavro::commands {

using nlohmann::ordered_json;

Task<CommandResult> toggle_connection(CommandContext ctx) {
  auto enable = ctx.args().boolean("enable");
  if (!enable) co_return fail(enable.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command toggle_connection enable={}", *enable);
  auto state = *found;
  BlockingPool& pool = ctx.env.runtime.blocking();
  ConnectedSink sink = connected_sink(state);

  if (!*enable) {
    // Disconnecting never asks the service.
    auto off = co_await switch_dns_off(state, pool);
    // The check only brings the connected flag up to date; the answer is
    // the hand-back's own.
    (void)co_await check_dns_on_relays(state, pool, sink);
    if (!off) co_return fail(std::move(off.error()));
    ordered_json reply;
    reply["connected"] = false;
    reply["message"] = std::move(*off);
    co_return reply;
  }

  // The session the check runs for: a 401 ends that one only.
  const auto session = state->session();
  // A disconnect or sign-out while the service answers comes after this
  // connect: neither the registration nor the switch below is made once
  // it has been asked for.
  const HandBackMark mark = hand_back_mark(state->dns);
  auto still_connecting = [state, mark] { return !hand_back_asked_since(state->dns, mark); };
  auto allowed = co_await register_public_ip(state, std::move(still_connecting));
  if (!allowed && allowed.error().called_off) {
    log::info(log::target::desktop, "connect: turned off while {} was being checked, it is not registered",
              state->public_ip.get());
    co_return fail(kConnectCalledOff);
  }
  if (!allowed) {
    auto text = co_await api_error_text(state, pool, sink, std::move(allowed.error()),
                                        session ? session->generation : 0);
    co_return fail(std::move(text));
  }
  if (auto* full = std::get_if<QuotaFull>(&*allowed)) {
    // The device limit without a replacement: nothing is switched.
    co_return device_limit_reply(std::move(full->current_ips), std::move(full->new_ip));
  }
  const auto replaced = std::get<Allowed>(*allowed).replaced_ip;
  // The address passed the dotted-quad check of the registration.
  log::info(log::target::desktop, "connect: {} is allowed on the relays", state->public_ip.get());
  auto switched = co_await switch_dns_on_unless_handed_back(state, pool, mark);
  if (!switched) {
    log::info(log::target::desktop, "connect: turned off while {} was being checked, the DNS is left as it is",
              state->public_ip.get());
    co_return fail(kConnectCalledOff);
  }
  auto on = std::move(*switched);
  // Only the connected flag follows the check; the answer is the switch's.
  (void)co_await check_dns_on_relays(state, pool, sink);
  // The registration stays when the switch fails.
  if (!on) co_return fail(std::move(on.error()));
  co_return connected_reply(std::move(*on), replaced);
}

Task<CommandResult> flush_dns(CommandContext ctx) {
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command flush_dns");
  auto flush = [state = *found] { return state->dns.backend->flush_cache(); };
  auto flushed = co_await run_blocking(ctx.env.runtime.blocking(), std::move(flush));
  if (!flushed) co_return fail(std::move(flushed.error()));
  if (!*flushed) co_return fail(std::move(flushed->error()));
  co_return nullptr;
}

}  // namespace kavro::commands
