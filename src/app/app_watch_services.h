#pragma once
// The background watchers' view of the rest of the program: the service
// client, the DNS switching, the windows, the tray's connected flag and the
// desktop notifications, put together for WatchServices.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/registration.h"
#include "app/app_state_view.h"
#include "platform/desktop/app_framework.h"
#include "platform/base/runtime.h"
#include "watch/watch_services.h"

namespace kavro {

class SharedState;

// The registration check's outcome as the IP watch reads it.
RegistrationResult registration_result(ApiResult<AllowOutcome> outcome);

struct EndedSession {
  std::string message;     // the session-expired text
  bool on_relays = false;  // the DNS after the hand-back
};

// After HTTP 401, while `session` is still the one signed in: hands the
// DNS back (when it is on the relays or its backup file exists) with the
// disconnect choice, then signs the device out.  None when another session
// has begun.
Task<std::optional<EndedSession>> end_session_after_rejection(std::shared_ptr<SharedState> state, BlockingPool& pool,
                                                              std::uint64_t session);

// GET /api/client/version?os=linux&arch=x86_64 without a token; the
// reply, or the failure's text.
Task<Result<nlohmann::json>> fetch_release_reply(std::shared_ptr<SharedState> state);

// The account refresh's outcome as the alerts task reads it.
RefreshResult refresh_result(const ApiResult<void>& outcome);

// What the usage report says of a snapshot of the state.
UsageState usage_state_of(const AppStateView& view, bool launch_at_login);

// GET /api/dns/exit-path?hub={hub_query}; the reply, or none on any failure
// (the request sender logs it).
Task<std::optional<nlohmann::json>> fetch_exit_path_reply(std::shared_ptr<SharedState> state, std::string hub_query,
                                                          std::string token);

class AppWatchServices final : public WatchServices {
 public:
  AppWatchServices(App& app, std::shared_ptr<SharedState> state, BlockingPool& pool);

  Task<RegistrationResult> register_public_ip(std::function<bool()> may_register) override;
  Task<std::optional<std::string>> end_expired_session(std::uint64_t session) override;
  Task<std::optional<Result<std::string>>> switch_dns_on(SwitchMark since) override;
  void set_connected(bool connected) override;
  void emit_ip_watch(const nlohmann::json& payload) override;
  void show_main_window() override;
  Task<std::optional<nlohmann::json>> fetch_exit_path(std::string hub_query, std::string token) override;
  Task<std::optional<std::uint32_t>> probe_relay_latency(bool use_port_80) override;
  void deliver(std::string title, std::string body, Done done) override;
  Task<Result<nlohmann::json>> fetch_release() override;
  Task<RefreshResult> refresh_account() override;
  Task<std::optional<UsageState>> usage_state() override;

 private:
  App& app_;
  std::shared_ptr<SharedState> state_;
  BlockingPool& pool_;
};

// What the setup step hands the background watchers.  Setup starts them in
// this order, each with this context: start_ip_watch, start_route_monitor,
// start_alerts_task, then start_usage_report with the report's reading
// position in the log file (only when the log folder is known).
WatchContext app_watch_context(App& app, std::shared_ptr<SharedState> state, Runtime& runtime,
                               std::uint64_t generation);

}  // namespace kavro
