// Signing in (password, phone code, confirmation in the browser) and out.
// The e-mail address, password, phone number and code are never logged.
#include "app/commands/handlers.h"
#include "platform/log.h"
#include "state/shared_state.h"

namespace kavro::commands {

Task<CommandResult> login_user(CommandContext ctx) {
  auto args = ctx.args();
  auto email = args.string("email");
  if (!email) co_return fail(email.error());
  auto password = args.string("password");
  if (!password) co_return fail(password.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command login_user");
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> phone_login_send(CommandContext ctx) {
  auto phone = ctx.args().string("phone");
  if (!phone) co_return fail(phone.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command phone_login_send");
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> phone_login_verify(CommandContext ctx) {
  auto args = ctx.args();
  auto phone = args.string("phone");
  if (!phone) co_return fail(phone.error());
  auto code = args.string("code");
  if (!code) co_return fail(code.error());
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command phone_login_verify");
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> browser_login_start(CommandContext ctx) {
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command browser_login_start");
  co_return fail(not_available(ctx.call.name));
}

Task<CommandResult> browser_login_poll(CommandContext ctx) {
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  co_return fail(not_available(ctx.call.name));
}

void browser_login_cancel(CommandContext& ctx) {
  // Nothing can be pending until browser sign-in exists; it forgets the
  // pending sign-in here then.
  ctx.answer(nullptr);
}

Task<CommandResult> logout_user(CommandContext ctx) {
  auto state = ctx.state();
  if (!state) co_return fail(state.error());
  log::info(kCommandLog, "command logout_user");
  co_return fail(not_available(ctx.call.name));
}

}  // namespace kavro::commands
