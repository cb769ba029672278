// toggle_connection and flush_dns: the system DNS onto the relays and
// back, and the resolver's cache.
#include "app/commands/handlers.h"
#include "platform/log.h"
#include "state/shared_state.h"

namespace kavro::commands {

Task<CommandResult> toggle_connection(CommandContext ctx) {
  auto enable = ctx.args().boolean("enable");
  if (!enable) co_return fail(enable.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command toggle_connection enable={}", *enable);
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> flush_dns(CommandContext ctx) {
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command flush_dns");
  co_return fail(not_available(ctx.call.name));
}

}  // namespace kavro::commands
