// get_path_monitor: the route chart's figures; keeps the monitor awake.
#include "app/commands/handlers.h"
#include "app/path_monitor_view.h"
#include "state/shared_state.h"

namespace kavro::commands {

void get_path_monitor(CommandContext& ctx) {
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  ctx.answer(path_monitor_view(**state, ctx.env.now()));
}

}  // namespace kavro::commands
