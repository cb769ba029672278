// Signing in (password, phone code, confirmation in the browser) and out.
// The e-mail address, password, phone number, code, token and the browser
// sign-in's id and secret are never logged.
#include "api/ip_endpoints.h"
#include "api/json_read.h"
#include "api/sign_in_endpoints.h"
#include "app/commands/handlers.h"
#include "app/connection/browser_login.h"
#include "app/connection/dns_jobs.h"
#include "app/connection/sign_out.h"
#include "app/connection/sign_in.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "state/shared_state.h"

namespace kavro::commands {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kNothingPending = "No sign-in is in progress.";
constexpr const char* kNotStarted = "The server did not start the sign-in.";

// Page text without Unicode white space at either end.
std::string trimmed(const std::string& text) { return std::string(trim_unicode_space(text)); }

}  // namespace

Task<CommandResult> login_user(CommandContext ctx) {
  auto args = ctx.args();
  auto email = args.string("email");
  if (!email) co_return fail(email.error());
  auto password = args.string("password");
  if (!password) co_return fail(password.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command login_user");
  auto state = *found;
  // The password goes as typed.
  const std::string address = trimmed(*email);
  auto reply = co_await post_login(state->service_client, address, *password);
  // A refused password shows the service's own text, also for HTTP 401.
  if (!reply) co_return fail(std::move(reply.error().message));
  auto token = reply_token(*reply);
  if (!token) co_return fail(kNoSession);
  const json& user_email = json_read::member(json_read::member(*reply, "user"), "email");
  const std::string label = user_email.is_string() ? user_email.get<std::string>() : address;
  ConnectedSink sink = connected_sink(state);
  auto done = co_await complete_sign_in(state, ctx.env.runtime.blocking(), std::move(sink), *token, label, "login");
  if (!done) co_return fail(std::move(done.error()));
  ordered_json answer;
  answer["email"] = label;
  answer["success"] = true;
  co_return answer;
}

Task<CommandResult> phone_login_send(CommandContext ctx) {
  auto phone = ctx.args().string("phone");
  if (!phone) co_return fail(phone.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command phone_login_send");
  auto reply = co_await post_phone_send((*found)->service_client, trimmed(*phone));
  if (!reply) co_return fail(std::move(reply.error().message));
  // Only what the page shows, each of its type: the reply may be as wide as
  // the service makes it.
  const PhoneCodeSent sent = read_phone_code_sent(*reply);
  ordered_json answer = ordered_json::object();
  if (sent.phone) answer["phone"] = *sent.phone;
  if (sent.expires_in) answer["expires_in"] = *sent.expires_in;
  if (sent.resend_in) answer["resend_in"] = *sent.resend_in;
  co_return answer;
}

Task<CommandResult> phone_login_verify(CommandContext ctx) {
  auto args = ctx.args();
  auto phone = args.string("phone");
  if (!phone) co_return fail(phone.error());
  auto code = args.string("code");
  if (!code) co_return fail(code.error());
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command phone_login_verify");
  auto state = *found;
  const std::string number = trimmed(*phone);
  auto reply = co_await post_phone_verify(state->service_client, number, trimmed(*code));
  if (!reply) co_return fail(std::move(reply.error().message));
  auto token = reply_token(*reply);
  if (!token) co_return fail(kNoSession);
  const json& user = json_read::member(*reply, "user");
  const std::string label = account_label(user).value_or(number);
  const json& is_new = json_read::member(user, "is_new");
  ConnectedSink sink = connected_sink(state);
  auto done = co_await complete_sign_in(state, ctx.env.runtime.blocking(), std::move(sink), *token, label,
                                        "phone login");
  if (!done) co_return fail(std::move(done.error()));
  ordered_json answer;
  answer["email"] = label;
  answer["is_new"] = is_new.is_boolean() && is_new.get<bool>();
  answer["success"] = true;
  co_return answer;
}

Task<CommandResult> browser_login_start(CommandContext ctx) {
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command browser_login_start");
  auto reply = co_await post_app_login_start((*found)->service_client);
  if (!reply) co_return fail(std::move(reply.error().message));
  auto start = read_app_login_start(*reply);
  // Only an https address goes to the browser; a pending sign-in stays.
  if (!start.usable()) co_return fail(kNotStarted);
  pending_browser_login().put(PendingBrowserLogin{start.id, start.secret});
  // The launcher gets the address as one argument of its own.
  Status opened = ctx.env.url_opener ? ctx.env.url_opener->open(start.url)
                  : ctx.app          ? ctx.app->opener().open(start.url)
                                     : fail("no program to open addresses");
  if (!opened)
    log::warn(log::target::desktop, "browser login: could not open the browser: {}", log_safe(opened.error()));
  ordered_json answer;
  answer["code"] = start.code;
  answer["expires_in"] = ordered_json(start.expires_in);
  answer["interval"] = ordered_json(start.interval);
  answer["url"] = start.url;
  co_return answer;
}

Task<CommandResult> browser_login_poll(CommandContext ctx) {
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  auto state = *found;
  auto pending = pending_browser_login().copy();
  if (!pending) co_return fail(kNothingPending);
  auto reply = co_await post_app_login_poll(state->service_client, pending->login.id, pending->login.secret);
  if (!reply) {
    ApiError& error = reply.error();
    if (!error.status) {
      log::info(log::target::desktop, "browser login: poll did not get through, still waiting");
      ordered_json answer;
      answer["offline"] = true;
      answer["status"] = "pending";
      co_return answer;
    }
    // Expired or refused: this sign-in is over (a newer one stays).
    if (*error.status == 403 || *error.status == 410) pending_browser_login().take(pending->number);
    co_return fail(std::move(error.message));
  }
  auto token = reply_token(*reply);
  if (!token) {
    ordered_json answer;
    answer["status"] = "pending";
    co_return answer;
  }
  // The confirmation counts only for the sign-in that is still pending: one
  // cancelled (or replaced by a newer start) while this poll ran must not
  // sign the device in, nor undo a newer sign-in.
  if (!pending_browser_login().take(pending->number)) {
    log::info(log::target::desktop, "browser login: confirmed after it was cancelled or replaced, session dropped");
    co_return fail(kNothingPending);
  }
  const json& user_email = json_read::member(json_read::member(*reply, "user"), "email");
  std::optional<std::string> label;
  if (user_email.is_string()) label = user_email.get<std::string>();
  ConnectedSink sink = connected_sink(state);
  auto done = co_await complete_sign_in(state, ctx.env.runtime.blocking(), std::move(sink), *token, label,
                                        "browser login");
  if (!done) co_return fail(std::move(done.error()));
  ordered_json answer;
  answer["email"] = label ? ordered_json(*label) : ordered_json(nullptr);
  answer["status"] = "ok";
  co_return answer;
}

void browser_login_cancel(CommandContext& ctx) {
  // The service is not told; nothing is logged.
  pending_browser_login().clear();
  ctx.answer(nullptr);
}

Task<CommandResult> logout_user(CommandContext ctx) {
  auto found = ctx.state();
  if (!found) co_return fail(found.error());
  log::info(log::target::desktop, "command logout_user");
  auto state = *found;
  BlockingPool& pool = ctx.env.runtime.blocking();
  // The relays stop answering a signed-out device: the DNS goes back
  // first.  A failed hand-back is reported, and the device signed out all
  // the same.
  auto dns_error = co_await hand_back_before_sign_out(state, pool);
  state->sign_out();
  ConnectedSink sink = connected_sink(state);
  // Only the connected flag follows the check; the answer reports the
  // hand-back itself.
  (void)co_await check_dns_on_relays(state, pool, std::move(sink));
  ordered_json answer;
  answer["dns_error"] = dns_error ? ordered_json(*dns_error) : ordered_json(nullptr);
  answer["success"] = true;
  co_return answer;
}

}  // namespace kavro::commands
