// set_window_mode, set_tray_height and show_main_window.
#include "app/commands/handlers.h"
#include "platform/desktop/web_window.h"
#include "shell/window_actions.h"
#include "shell/window_labels.h"
#include "state/shared_state.h"

namespace kavro::commands {

void set_window_mode(CommandContext& ctx) {
  auto mode = ctx.args().string("mode");
  if (!mode) return ctx.answer(fail(mode.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  const bool advanced = *mode == "advanced";
  const Size size{advanced ? 840 : 380, 600};
  const Size minimum{advanced ? 800 : 380, 580};
  if (WebWindow* main = ctx.app->window(kMainWindow)) {
    // Growing: the size first, so the new minimum always fits; shrinking:
    // the minimum first, so the new size is allowed.
    // A size the window manager refuses leaves the window as it is, still
    // usable; the minimum is what the page's layout needs.
    if (advanced) {
      (void)main->set_size(size.width, size.height);
      main->set_min_size(minimum);
    } else {
      main->set_min_size(minimum);
      (void)main->set_size(size.width, size.height);
    }
  }
  (*state)->window_mode.set(*mode);
  nlohmann::ordered_json answer;
  answer["height"] = static_cast<double>(size.height);
  answer["mode"] = *mode;
  answer["success"] = true;
  answer["width"] = static_cast<double>(size.width);
  ctx.answer(answer);
}

void set_tray_height(CommandContext& ctx) {
  auto height = ctx.args().number("height");
  if (!height) return ctx.answer(fail(height.error()));
  auto resized = kavro::set_tray_height(*ctx.app, *height);
  if (!resized) return ctx.answer(fail(resized.error()));
  ctx.answer(nlohmann::ordered_json(*resized));
}

void show_main_window(CommandContext& ctx) { ctx.answer(nlohmann::ordered_json(kavro::show_main_window(*ctx.app))); }

}  // namespace kavro::commands
