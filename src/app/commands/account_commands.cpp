// The account's address list and its exit hub.  Arguments that reach the
// log are written log-safe: they come from the page.
#include "app/commands/handlers.h"
#include "app/utf8_text.h"
#include "platform/log.h"
#include "state/shared_state.h"

namespace kavro::commands {

Task<CommandResult> remove_ip(CommandContext ctx) {
  auto ip = ctx.args().string("ip");
  if (!ip) co_return fail(ip.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command remove_ip {}", log_safe(*ip));
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> replace_quota_ip(CommandContext ctx) {
  auto replace_ip = ctx.args().string("replaceIp");
  if (!replace_ip) co_return fail(replace_ip.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  const std::string current = (*state)->public_ip.get();
  log::info(kCommandLog, "command replace_quota_ip: {} replaces {}", log_safe(current), log_safe(*replace_ip));
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> switch_exit_hub(CommandContext ctx) {
  auto hub = ctx.args().string("hub");
  if (!hub) co_return fail(hub.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command switch_exit_hub hub={}", log_safe(*hub));
  co_return fail(not_available(ctx.call.name));
}

}  // namespace kavro::commands
