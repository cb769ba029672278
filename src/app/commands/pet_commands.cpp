// The desktop mascot's commands.  Those that act on the calling window
// answer only the mascot window: another page must not make its own window
// click-through, show it or read the pointer through it.
#include <fmt/format.h>

#include "app/commands/handlers.h"
#include "shell/window_labels.h"
#include "state/shared_state.h"

namespace kavro::commands {
namespace {

Status require_pet_caller(const CommandContext& ctx) {
  if (ctx.call.window == kPetWindow) return {};
  return fail(fmt::format("The command {} is only for the mascot window.", ctx.call.name));
}

}  // namespace

void pet_windows(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  // No other windows to stand on here.
  ctx.answer(nlohmann::ordered_json::array());
}

void pet_ready(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  ctx.answer(fail(not_available(ctx.call.name)));
}

void pet_set_interactive(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  auto args = ctx.args();
  auto on = args.boolean("on");
  if (!on) return ctx.answer(fail(on.error()));
  auto rect = args.optional_rect("rect");
  if (!rect) return ctx.answer(fail(rect.error()));
  ctx.answer(fail(not_available(ctx.call.name)));
}

void pet_cursor(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  ctx.answer(fail(not_available(ctx.call.name)));
}

void pet_hide(CommandContext& ctx) {
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  ctx.answer(fail(not_available(ctx.call.name)));
}

void set_desktop_pet(CommandContext& ctx) {
  auto enabled = ctx.args().boolean("enabled");
  if (!enabled) return ctx.answer(fail(enabled.error()));
  ctx.answer(fail(not_available(ctx.call.name)));
}

}  // namespace kavro::commands
