#include "app/commands/command.h"

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/shared_state.h"
#include "watch/usage_report.h"

namespace kavro {

CommandEnv::CommandEnv(Runtime& rt)
    : runtime(rt),
      now([] { return std::chrono::steady_clock::now(); }),
      off_main([&rt](std::function<void()> job) { rt.blocking().submit(std::move(job)); }) {}

Result<std::shared_ptr<SharedState>> CommandContext::state() const {
  if (env.state) return env.state;
  return app->require_state<SharedState>();
}

std::shared_ptr<UsageReportPosition> CommandContext::usage_report() const {
  if (env.usage_report) return env.usage_report;
  return app != nullptr ? app->state<UsageReportPosition>() : nullptr;
}

namespace {
constexpr std::size_t kLoggedArgChars = 64;
}  // namespace

std::string logged_arg(std::string_view text) {
  const std::string_view head = first_chars(text, kLoggedArgChars);
  std::string out = log_safe(head);
  if (head.size() < text.size()) out += fmt::format("\u2026 ({} more bytes)", text.size() - head.size());
  return out;
}

std::string not_available(std::string_view command) {
  return fmt::format("The command {} is not available in this version yet.", command);
}

std::string settings_change_text(const CommandContext& ctx) {
  // Short: the log line that names a lost change holds one per write.
  constexpr std::size_t kLimit = 120;
  std::string text = ctx.call.name;
  if (!ctx.call.args.is_null())
    text += " " + ctx.call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kLimit) {
    std::size_t cut = kLimit;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "…";
  }
  return text;
}

void save_settings_off_main(const CommandContext& ctx, std::shared_ptr<SharedState> state) {
  // save_settings copies the live values inside the settings file's lock,
  // so whichever job writes last writes the newest values.
  SettingsWriter& writes = *state->settings_writer;
  std::string what = settings_change_text(ctx);
  ctx.env.off_main(writes.track([state = std::move(state), what] { state->save_settings(what); }, what));
}

bool finish_settings_writes(SharedState& state, std::chrono::steady_clock::duration limit) {
  if (state.settings_writer->finish(limit)) return true;
  // Each of these writes carries the live values of every setting, so a
  // later one that did finish may hold some of the changes all the same.
  std::string lost;
  for (const auto& what : state.settings_writer->unfinished()) {
    if (!lost.empty()) lost += "; ";
    lost += what.empty() ? std::string("a settings change") : what;
  }
  log::warn(log::target::desktop,
            "settings: the exit waited {} s for settings.json and went on; these changes may not be "
            "saved: {}",
            std::chrono::duration_cast<std::chrono::seconds>(limit).count(), log_safe(lost));
  return false;
}

}  // namespace kavro
