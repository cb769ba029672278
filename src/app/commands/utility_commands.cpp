// test_notification, client_log, open_log_dir and get_platform.
#include <filesystem>
#include <system_error>

#include "app/commands/handlers.h"
#include "app/file_reveal.h"
#include "platform/base/utf8_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/desktop/notifications.h"
#include "state/app_paths.h"
#include "state/shared_state.h"
#include "watch/notification_texts.h"
#include "watch/notify.h"

namespace kavro::commands {
namespace {

constexpr std::size_t kClientLogLimit = 2000;

}  // namespace

void test_notification(CommandContext& ctx) {
  auto state = ctx.state();
  if (!state) return ctx.answer(fail(state.error()));
  log::info(log::target::desktop, "command test_notification");
  // Shown whatever the notifications setting says, and answered when the
  // notification server has answered: the main thread does not wait.
  auto text = notification_text(**state, "test");
  show_notification(ctx.app->notifier(), std::move(text.title), std::move(text.body),
                    [reply = ctx.call.reply](Status shown) {
                      if (shown) reply.resolve(nullptr);
                      // The bus's own words are in the log (show_notification).
                      else reply.reject(notification_failure_sentence(shown.error()));
                    });
}

void client_log(CommandContext& ctx) {
  auto args = ctx.args();
  auto level = args.string("level");
  if (!level) return ctx.answer(fail(level.error()));
  auto message = args.string("message");
  if (!message) return ctx.answer(fail(message.error()));
  // Page text: cut, then escaped so that it stays one record.
  const std::string line = log_safe(first_chars(*message, kClientLogLimit));
  if (*level == "error") log::error(log::target::desktop, "ui[{}] {}", ctx.call.window, line);
  else if (*level == "warn") log::warn(log::target::desktop, "ui[{}] {}", ctx.call.window, line);
  else log::info(log::target::desktop, "ui[{}] {}", ctx.call.window, line);
  ctx.answer(nullptr);
}

void open_log_dir(CommandContext& ctx) {
  auto dir = log_dir();
  if (!dir) return ctx.answer(fail("The log folder is not known: neither XDG_DATA_HOME nor HOME can be used."));
  // The folder is opened whether or not it could be made private now: the
  // file manager then says what is missing.
  (void)create_private_dir(*dir);
  const std::filesystem::path file = *dir / "mqp4.log";
  log::info(log::target::desktop, "command open_log_dir {}", file.string());

  const Opener& opener = ctx.env.folder_opener ? *ctx.env.folder_opener : ctx.app->opener();
  // The bus calls and the launcher may take a while: not on the main thread.
  ctx.env.off_main([&opener, reply = ctx.call.reply, dir = *dir, file] {
    std::string reason;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      reason = "no log file yet";
    } else if (auto resolved = std::filesystem::canonical(file, ec); ec) {
      reason = ec.message();
    } else if (auto shown = show_file_in_folder(resolved); !shown) {
      reason = shown.error();
    } else {
      return reply.resolve(file.string());
    }
    log::warn(log::target::desktop, "the log file could not be shown ({}), opening its folder", log_safe(reason));
    if (auto opened = opener.open(dir.string()); !opened) {
      return reply.reject(fmt::format("The log folder could not be opened: {} ({})", opened.error(), dir.string()));
    }
    reply.resolve(file.string());
  });
}

void get_platform(CommandContext& ctx) {
  nlohmann::ordered_json answer;
  answer["os"] = "linux";
  ctx.answer(answer);
}

}  // namespace kavro::commands
