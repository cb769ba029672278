#pragma once
// What the background watchers need from the rest of the program.  The
// watchers sit beside the service client, the DNS switching and the
// windows, never linking them: the composition root implements this
// interface and hands it in, together with the state, the blocking pool,
// the clock and the run they belong to.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/runtime.h"
#include "state/dns_control.h"
#include "state/run_generation.h"
#include "watch/notify.h"
#include "watch/watch_clock.h"

namespace kavro {

class SharedState;

// The outcome of the IP registration check.
struct RegistrationResult {
  // SessionChanged: a sign-out or another sign-in came while the check
  // ran; its outcome belongs to nobody.  CalledOff: the gate closed before
  // the address was registered.
  enum class Kind { Allowed, QuotaFull, Failed, SessionChanged, CalledOff };
  Kind kind = Kind::Failed;
  // Allowed: the registered address given up for this one, if any.
  std::optional<std::string> replaced_ip;
  // QuotaFull: the account's addresses as the service listed them (passed
  // on unchanged) and the address that could not be registered.
  nlohmann::json current_ips = nlohmann::json::array();
  std::string new_ip;
  // Failed: the error's text and the HTTP status of the service's answer
  // (none when the service was not reached or the check refused itself).
  std::string message;
  std::optional<std::uint16_t> status;
};

// The account refresh's outcome as the alerts task reads it.
struct RefreshResult {
  bool ok = false;
  // A failure's HTTP status; none when the service was not reached.
  std::optional<std::uint16_t> status;
  // The session ended or changed while the refresh ran: its answer
  // belongs to nobody.
  bool session_changed = false;
};

// The client's state as the usage report tells it.
struct UsageState {
  bool auto_replace_ip = false;
  bool connected = false;
  std::vector<std::string> current_dns;
  std::string disconnect_mode;  // "public", "previous" or "dhcp"
  std::string exit_hub;
  std::string interface;
  bool ip_synced = false;
  bool launch_at_login = false;
  bool logged_in = false;
  std::uint32_t ping_ms = 0;
  std::string window_mode;
  bool operator==(const UsageState&) const = default;
};

class WatchServices : public NotificationDisplay {
 public:
  // The IP registration check: asks the service for this connection's
  // address (stored in the state's public_ip) and registers it when needed,
  // unless `may_register`, asked right before each registration request,
  // says no.
  virtual Task<RegistrationResult> register_public_ip(std::function<bool()> may_register) = 0;
  // The service rejected the session (HTTP 401).  While `session` (a
  // session generation) is still the one signed in: hands the DNS back when
  // it is on the relays or a backup exists, as signing out does, signs the
  // device out, updates the connected flag and returns the text for the
  // user ("Your session has expired. Please sign in again.").  None, and
  // nothing done, when another session has begun meanwhile.
  virtual Task<std::optional<std::string>> end_expired_session(std::uint64_t session) = 0;
  // Points the system DNS at the relays unless, once the switch has its
  // turn, the user no longer wants them (a disconnect or a sign-out came
  // first) or another switch was asked for since `since` (the look that
  // called for this one is stale): the success message or the error, or
  // none when nothing was run.
  virtual Task<std::optional<Result<std::string>>> switch_dns_on(SwitchMark since) = 0;
  // The connected flag and the tray icon follow the system DNS.
  virtual void set_connected(bool connected) = 0;
  // The event "ip-watch" to every page.
  virtual void emit_ip_watch(const nlohmann::json& payload) = 0;
  // Shows the main window and gives it the focus.
  virtual void show_main_window() = 0;
  // GET /api/dns/exit-path?hub={hub_query} with the token; the reply's
  // JSON value, or none on any failure.
  virtual Task<std::optional<nlohmann::json>> fetch_exit_path(std::string hub_query, std::string token) = 0;
  // One TCP connect to every relay (port 80 when use_port_80, else 53): the
  // fastest time in ms, or none when no relay answered.
  virtual Task<std::optional<std::uint32_t>> probe_relay_latency(bool use_port_80) = 0;
  // GET /api/client/version?os=linux&arch=x86_64 without the token: the
  // reply's JSON value, or the failure's text.
  virtual Task<Result<nlohmann::json>> fetch_release() = 0;
  // Brings the account's figures in the state up to date with the service.
  virtual Task<RefreshResult> refresh_account() = 0;
  // One snapshot of the state (which also sets the connected flag) and
  // whether the program starts at login; none when the snapshot failed.
  virtual Task<std::optional<UsageState>> usage_state() = 0;
};

// Everything a watcher task runs with.
struct WatchContext {
  std::shared_ptr<SharedState> state;
  std::shared_ptr<WatchServices> services;
  BlockingPool* pool = nullptr;  // the runtime's; outlives the tasks
  std::shared_ptr<WatchClock> clock = steady_watch_clock();
  // The task ends when this counter no longer equals `generation`.
  const std::atomic<std::uint64_t>* run_counter = &RUN_GENERATION;
  std::uint64_t generation = 0;

  bool still_running() const { return run_counter->load() == generation; }
};

}  // namespace kavro
