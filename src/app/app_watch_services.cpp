/*
 * Adapts the app to the WatchServices interface used by the background watchers. Each override
 * forwards to a free function that talks to the service client, the DNS jobs, the windows or the
 * notifier, and turns that function's outcome into the plain result type the watchers read.
 * registration_result, refresh_result and usage_state_of do that translation. app_watch_context
 * builds one AppWatchServices and puts it into the context each watcher receives, together with
 * the shared state, the runtime's blocking pool and a generation number.
 */
#include "app/app_watch_services.h"

#include "api/request_sender.h"
#include "app/commands/handlers.h"
#include "app/connection/account_refresh.h"
#include "app/connection/dns_jobs.h"
#include "app/connection/sign_out.h"
#include "platform/desktop/web_window.h"
#include "shell/tray.h"
#include "shell/window_labels.h"
#include "state/dns_control.h"
#include "state/relay_list.h"
#include "state/shared_state.h"
#include "watch/network_state.h"

namespace kavro {

RegistrationResult registration_result(ApiResult<AllowOutcome> outcome) {
  RegistrationResult out;
  // The order of the tests matters: a session change outranks a call-off, either outranks a plain
  // failure, and only a plain failure carries a message and status.
  if (!outcome && outcome.error().session_changed) {
    out.kind = RegistrationResult::Kind::SessionChanged;
  } else if (!outcome && outcome.error().called_off) {
    out.kind = RegistrationResult::Kind::CalledOff;
  } else if (!outcome) {
    out.kind = RegistrationResult::Kind::Failed;
    out.message = std::move(outcome.error().message);
    out.status = outcome.error().status;
  } else if (auto* allowed = std::get_if<Allowed>(&*outcome)) {
    out.kind = RegistrationResult::Kind::Allowed;
    out.replaced_ip = std::move(allowed->replaced_ip);
  } else {
    auto& full = std::get<QuotaFull>(*outcome);
    out.kind = RegistrationResult::Kind::QuotaFull;
    out.current_ips = nlohmann::json(std::move(full.current_ips));
    out.new_ip = std::move(full.new_ip);
  }
  return out;
}

Task<std::optional<EndedSession>> end_session_after_rejection(std::shared_ptr<SharedState> state, BlockingPool& pool,
                                                              std::uint64_t session) {
  // The DNS goes back first, as it does when the user signs out, and only
  // that session ends.
  EndedSession ended;
  // The sink records the DNS state after the hand-back into ended, which lives in this coroutine
  // frame for the whole await.
  ConnectedSink note = [&ended](bool on) { ended.on_relays = on; };
  auto message = co_await end_rejected_session(std::move(state), pool, std::move(note), session);
  // No message means another session had begun, so nothing is reported and the connected flag is
  // left alone.
  if (!message) co_return std::nullopt;
  ended.message = std::move(*message);
  co_return ended;
}

Task<std::optional<nlohmann::json>> fetch_exit_path_reply(std::shared_ptr<SharedState> state, std::string hub_query,
                                                          std::string token) {
  auto client = state->service_client;
  // Without a service client the request is skipped and the caller gets none, as on any failure.
  if (!client) co_return std::nullopt;
  auto request = api_request(*client, "GET", "/api/dns/exit-path?hub=" + hub_query);
  // The samples come oldest first and the chart shows the newest: a list
  // longer than the bound keeps its end.
  request.bounds.keep_last_elements = true;
  auto reply = co_await send_api_request(client, std::move(request), "GET /api/dns/exit-path", std::move(token));
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

Task<Result<nlohmann::json>> fetch_release_reply(std::shared_ptr<SharedState> state) {
  auto client = state->service_client;
  if (!client) co_return fail("no service client");
  // The check runs signed in or not: no token goes with it.
  auto reply = co_await send_api_request(client,
                                         api_request(*client, "GET", "/api/client/version?os=linux&arch=x86_64"),
                                         "GET /api/client/version", std::nullopt);
  if (!reply) co_return fail(std::move(reply.error().message));
  co_return std::move(*reply);
}

RefreshResult refresh_result(const ApiResult<void>& outcome) {
  // Success carries no status; on failure the HTTP status and the session_changed flag pass
  // through, so the caller can tell a 401 from a new session.
  if (outcome) return RefreshResult{true, std::nullopt, false};
  return RefreshResult{false, outcome.error().status, outcome.error().session_changed};
}

UsageState usage_state_of(const AppStateView& view, bool launch_at_login) {
  UsageState usage;
  usage.auto_replace_ip = view.auto_replace_ip;
  usage.connected = view.connected;
  usage.current_dns = view.current_dns;
  usage.disconnect_mode = std::string(disconnect_mode_word(view.disconnect_mode));
  usage.exit_hub = view.exit_hub;
  usage.interface = view.interface_name;
  usage.ip_synced = view.ip_synced;
  usage.launch_at_login = launch_at_login;
  usage.logged_in = view.logged_in;
  usage.ping_ms = view.ping_ms;
  usage.window_mode = view.window_mode;
  return usage;
}

AppWatchServices::AppWatchServices(App& app, std::shared_ptr<SharedState> state, BlockingPool& pool)
    : app_(app), state_(std::move(state)), pool_(pool) {}

Task<RegistrationResult> AppWatchServices::register_public_ip(std::function<bool()> may_register) {
  auto outcome = co_await kavro::register_public_ip(state_, std::move(may_register));
  co_return registration_result(std::move(outcome));
}

Task<std::optional<std::string>> AppWatchServices::end_expired_session(std::uint64_t session) {
  auto ended = co_await end_session_after_rejection(state_, pool_, session);
  if (!ended) co_return std::nullopt;
  // The tray's connected flag follows the DNS state reported by the hand-back.
  set_connected(ended->on_relays);
  co_return std::move(ended->message);
}

Task<std::optional<Result<std::string>>> AppWatchServices::switch_dns_on(SwitchMark since) {
  co_return co_await switch_dns_on_if_wanted(state_, pool_, since);
}

void AppWatchServices::set_connected(bool connected) { state_->set_connected_flag(connected); }

void AppWatchServices::emit_ip_watch(const nlohmann::json& payload) { app_.emit("ip-watch", payload); }

void AppWatchServices::show_main_window() {
  // Deferred through app.post and capturing the App by reference; when no main window exists,
  // nothing is shown.
  app_.post([&app = app_] {
    if (WebWindow* main = app.window(kMainWindow)) {
      main->show();
      main->focus();
    }
  });
}

Task<std::optional<nlohmann::json>> AppWatchServices::fetch_exit_path(std::string hub_query, std::string token) {
  co_return co_await fetch_exit_path_reply(state_, std::move(hub_query), std::move(token));
}

Task<std::optional<std::uint32_t>> AppWatchServices::probe_relay_latency(bool use_port_80) {
  co_return co_await kavro::probe_relay_latency(use_port_80);
}

void AppWatchServices::deliver(std::string title, std::string body, Done done) {
  // A DesktopNotifications wrapper is made for each call around the app's notifier.
  DesktopNotifications(app_.notifier()).deliver(std::move(title), std::move(body), std::move(done));
}

Task<Result<nlohmann::json>> AppWatchServices::fetch_release() { co_return co_await fetch_release_reply(state_); }

Task<RefreshResult> AppWatchServices::refresh_account() {
  auto outcome = co_await kavro::refresh_account(state_);
  co_return refresh_result(outcome);
}

Task<std::optional<UsageState>> AppWatchServices::usage_state() {
  // The snapshot and the autostart entry are read on the pool: both touch
  // the system.
  auto job = [state = state_, &app = app_] {
    // The fresh snapshot also updates the connected flag, as state_snapshot always does.
    return usage_state_of(state_snapshot(*state), launch_at_login_enabled(app));
  };
  auto usage = co_await run_blocking(pool_, std::move(job));
  // A failed job becomes none, and its error text is dropped.
  if (!usage) co_return std::nullopt;
  co_return std::move(*usage);
}

WatchContext app_watch_context(App& app, std::shared_ptr<SharedState> state, Runtime& runtime,
                               std::uint64_t generation) {
  WatchContext context;
  // The services and context.pool use the same blocking pool; state is copied into the services
  // before it is moved into the context, so the two statements cannot swap.
  context.services = std::make_shared<AppWatchServices>(app, state, runtime.blocking());
  context.state = std::move(state);
  context.pool = &runtime.blocking();
  context.generation = generation;
  return context;
}

}  // namespace kavro
