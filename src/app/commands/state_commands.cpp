// get_app_state and refresh_state: the app-state view, as is or after the
// account and the relays' latency are brought up to date.
#include <fmt/format.h>

#include "app/app_state_view.h"
#include "app/commands/handlers.h"
#include "app/connection/account_refresh.h"
#include "app/connection/sign_out.h"
#include "platform/base/json_parse.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/relay_list.h"
#include "state/shared_state.h"

namespace kavro::commands {

Task<CommandResult> view_answer(CommandContext& ctx, std::shared_ptr<SharedState> state) {
  auto view = co_await load_state_snapshot(std::move(state), ctx.env.runtime.blocking());
  if (!view) co_return fail(view.error());
  co_return app_state_view_json(*view);
}

Task<CommandResult> get_app_state(CommandContext ctx) {
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  co_return co_await view_answer(ctx, *state);
}

Task<CommandResult> refresh_state(CommandContext ctx) {
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  auto state = *found;

  if (auto session = state->session()) {
    auto refreshed = co_await refresh_account(state);
    // The service rejected the session: signed out, unless the user has
    // signed out or in again meanwhile, with the DNS handed back first as
    // signing out does.  Any other failure is dropped.
    if (!refreshed && refreshed.error().status == 401) {
      ConnectedSink sink = connected_sink(state);
      (void)co_await sign_out_rejected_session(state, ctx.env.runtime.blocking(), std::move(sink),
                                               session->generation);
    }
  }
  const bool use_port_80 = state->ip_synced.get();
  const auto latency = co_await probe_relay_latency(use_port_80);
  state->relay_latency_ms.set(latency.value_or(0));
  log::debug(log::target::desktop, "refresh: signed_in={} relay_latency={} ms", state->session_token().has_value(),
             latency ? fmt::format("Some({})", *latency) : std::string("None"));
  co_return co_await view_answer(ctx, state);
}

}  // namespace kavro::commands
