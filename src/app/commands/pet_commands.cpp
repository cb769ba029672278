// The desktop mascot's commands.  Those that act on the calling window
// answer only the mascot window: another page must not make its own window
// click-through, show it or read the pointer through it.
#include <fmt/format.h>

#include "app/commands/handlers.h"
#include "pet/pet_actions.h"
#include "shell/window_labels.h"
#include "state/shared_state.h"

namespace kavro::commands {
namespace {

Status require_pet_caller(const CommandContext& ctx) {
  if (ctx.call.window == kPetWindow) return {};
  return fail(fmt::format("The command {} is only for the mascot window.", ctx.call.name));
}

// Answers with body(app); the table runs without windows only in tests.
template <class Body>
void answer_with_windows(CommandContext& ctx, Body&& body) {
  if (ctx.app == nullptr) return ctx.answer(fail("The mascot's window is not available here."));
  ctx.answer(std::forward<Body>(body)(*ctx.app));
}

// Turning the mascot on or off stores desktop_pet and saves the settings.
pet::PetSwitch pet_switch(const CommandContext& ctx, std::shared_ptr<SharedState> state) {
  return {[&ctx, state](bool on) {
    state->desktop_pet.set(on);
    save_settings_off_main(ctx, state);
  }};
}

}  // namespace

void pet_windows(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  // No other windows to stand on here.
  ctx.answer(nlohmann::ordered_json::array());
}

void pet_ready(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  answer_with_windows(ctx, [&](App& app) { return pet::pet_ready(app, ctx.call.window); });
}

void pet_set_interactive(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  auto args = ctx.args();
  auto on = args.boolean("on");
  if (!on) return ctx.answer(fail(on.error()));
  auto rect = args.optional_rect("rect");
  if (!rect) return ctx.answer(fail(rect.error()));
  answer_with_windows(ctx, [&](App& app) { return pet::pet_set_interactive(app, ctx.call.window, *on, *rect); });
}

void pet_cursor(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  answer_with_windows(ctx, [&](App& app) { return pet::pet_cursor(app, ctx.call.window); });
}

void pet_view(CommandContext& ctx) {
  if (auto caller = require_pet_caller(ctx); !caller) return ctx.answer(fail(caller.error()));
  auto rect = ctx.args().optional_rect("rect");
  if (!rect) return ctx.answer(fail(rect.error()));
  std::optional<WindowBox> area;
  if (*rect && !(area = pet::view_area(**rect))) {
    return ctx.answer(fail("The view's place must be whole pixels with a size."));
  }
  answer_with_windows(ctx, [&](App& app) { return pet::pet_view(app, ctx.call.window, area); });
}

void pet_hide(CommandContext& ctx) {
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  answer_with_windows(ctx, [&](App& app) { return pet::pet_hide(app, pet_switch(ctx, *state)); });
}

void set_desktop_pet(CommandContext& ctx) {
  auto enabled = ctx.args().boolean("enabled");
  if (!enabled) return ctx.answer(fail(enabled.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  answer_with_windows(ctx, [&](App& app) { return pet::set_desktop_pet(app, *enabled, pet_switch(ctx, *state)); });
}

}  // namespace kavro::commands
