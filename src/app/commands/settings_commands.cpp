// The user's settings.  Each is stored in its shared-state field under
// that field's lock, then settings.json is written off the main thread:
// the write syncs the file to disk, which must not hold up the windows.
#include "app/commands/handlers.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/dns_control.h"
#include "state/shared_state.h"
#include "watch/usage_report.h"

namespace kavro {

bool launch_at_login_enabled(const App& app) {
  const Autostart* autostart = app.autostart();
  if (autostart == nullptr) return false;
  return autostart->is_enabled().value_or(false);
}

}  // namespace kavro

namespace kavro::commands {
namespace {

// set_telemetry and set_notifications: the same steps on their own field.
// Switched on, the usage report (`report`, set_telemetry's) never sends
// what was logged while it was off: its reading moves to the log's end
// before the switch is set, so that no round begins from an older place,
// and the position is on disk before settings.json says on.
void set_flag(CommandContext& ctx, Guarded<bool> SharedState::*field, std::string_view command,
              std::shared_ptr<UsageReportPosition> report = nullptr) {
  auto enabled = ctx.args().boolean("enabled");
  if (!enabled) return ctx.answer(fail(enabled.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  log::info(log::target::desktop, "command {} {}", command, *enabled);
  Guarded<bool>& flag = (**state).*field;
  if (report && *enabled && !flag.get()) report->switched_on();
  flag.set(*enabled);
  SettingsWriter& writes = *(*state)->settings_writer;
  std::string what = settings_change_text(ctx);
  ctx.env.off_main(writes.track(
      [state = *state, report = std::move(report), what] {
        if (report) report->save();
        state->save_settings(what);
      },
      what));
  ctx.answer(nullptr);
}

}  // namespace

void set_auto_replace(CommandContext& ctx) {
  auto enabled = ctx.args().boolean("enabled");
  if (!enabled) return ctx.answer(fail(enabled.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  (*state)->auto_replace_ip.set(*enabled);
  save_settings_off_main(ctx, *state);
  ctx.answer(nullptr);
}

void set_disconnect_mode(CommandContext& ctx) {
  auto mode = ctx.args().string("mode");
  if (!mode) return ctx.answer(fail(mode.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  auto choice = disconnect_mode_from_word(*mode);
  if (!choice) return ctx.answer(fail("Unknown disconnect DNS choice."));
  log::info(log::target::desktop, "command set_disconnect_mode {}", disconnect_mode_name(*choice));
  kavro::set_disconnect_mode((*state)->dns, *choice);
  save_settings_off_main(ctx, *state);
  ctx.answer(nullptr);
}

void set_telemetry(CommandContext& ctx) {
  set_flag(ctx, &SharedState::telemetry, "set_telemetry", ctx.usage_report());
}

void set_notifications(CommandContext& ctx) { set_flag(ctx, &SharedState::notifications, "set_notifications"); }

void set_ui_language(CommandContext& ctx) {
  auto lang = ctx.args().string("lang");
  if (!lang) return ctx.answer(fail(lang.error()));
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  const std::string wanted = *lang == "fa" ? "fa" : "en";
  const bool changed = (*state)->ui_lang.with([&](std::string& current) {
    if (current == wanted) return false;
    current = wanted;
    return true;
  });
  if (changed) save_settings_off_main(ctx, *state);
  ctx.answer(nullptr);
}

void get_launch_at_login(CommandContext& ctx) { ctx.answer(launch_at_login_enabled(*ctx.app)); }

void set_launch_at_login(CommandContext& ctx) {
  auto enabled = ctx.args().boolean("enabled");
  if (!enabled) return ctx.answer(fail(enabled.error()));
  log::info(log::target::desktop, "command set_launch_at_login {}", *enabled);
  const Autostart* autostart = ctx.app->autostart();
  if (autostart == nullptr)
    return ctx.answer(fail("Launch at login is not available: the home folder is not known."));
  auto changed = *enabled ? autostart->enable() : autostart->disable();
  if (!changed) {
    log::warn(log::target::desktop, "launch at login: {}", log_safe(changed.error()));
    return ctx.answer(fail(changed.error()));
  }
  ctx.answer(autostart->is_enabled().value_or(*enabled));
}

}  // namespace kavro::commands
