#pragma once
// The one application state, shared by every thread.  Each field that
// changes while the program runs sits behind its own mutex (Guarded), held
// only to copy a value in or out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/exit_jobs.h"
#include "platform/base/result.h"
#include "state/account_records.h"
#include "state/dns_control.h"
#include "state/file_io.h"
#include "state/guarded.h"
#include "state/ip_status_reply.h"
#include "state/settings.h"
#include "state/settings_writer.h"
#include "state/watch_records.h"

namespace kavro {

class HttpClient;
class WakeSignal;

// The route monitor's sample buffer: a mode key and the last 90 samples.
// It also knows which of them belong to the connection they were taken in
// (SharedState::connection_number), so that samples from before a
// disconnect are not read as the state of a new connection.
struct PathSamples {
  static constexpr std::size_t kCapacity = 90;
  std::uint8_t key = 0;
  std::deque<RouteSample> samples;
  // The connection of the newest sample, and how many of the newest
  // samples were taken in it.
  std::uint64_t connection = 0;
  std::size_t in_connection = 0;

  // Adds one sample; a different key first empties the buffer.
  void add(std::uint8_t sample_key, RouteSample sample, std::uint64_t sample_connection = 0);
  // The samples taken in that connection, oldest first.
  std::vector<RouteSample> taken_in(std::uint64_t wanted) const;
};

// What setup hands the state when it builds it.
struct SharedStateInit {
  std::filesystem::path config_dir;
  DnsControl dns;
  Settings settings;                 // as setup read it (install_id given)
  std::optional<std::string> token;  // from read_session_token
  std::shared_ptr<HttpClient> service_client;
  std::shared_ptr<HttpClient> public_ip_client;  // may be null
  FileWriteHooks file_hooks;                     // for the settings and session writes; tests only
  // What shows the connected flag (the tray picture), told of every write
  // of it on the writer's thread; empty: nothing shows it.
  std::function<void(bool on)> show_connected;
  // The one path of the program's settings writes, which the exit waits
  // for; null: one of the state's own over config_dir (with file_hooks).
  std::shared_ptr<SettingsWriter> settings_writer;
  // config_dir is a folder of this run alone (the configuration folder
  // could not be used), removed at exit.
  bool run_only_dir = false;
};

class SharedState {
 public:
  explicit SharedState(SharedStateInit init);
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Set once by setup, never changed.
  const std::filesystem::path config_dir;
  DnsControl dns;  // the disconnect choice inside has its own lock
  const std::string install_id;
  const std::shared_ptr<HttpClient> service_client;
  // What the settings and session writes do between their steps (empty
  // but in tests).
  const FileWriteHooks file_hooks;

  Guarded<std::string> public_ip;  // empty: not known
  Guarded<bool> ip_synced{false};
  Guarded<bool> ip_other_account{false};
  Guarded<std::string> exit_hub{std::string("ovh")};
  Guarded<std::vector<ExitHub>> exit_hubs;
  Guarded<bool> exit_hub_can_switch{false};
  Guarded<std::optional<PlanInfo>> plan;
  Guarded<std::optional<Bandwidth>> bandwidth;
  Guarded<std::vector<IpEntry>> ips;
  Guarded<std::optional<RankInfo>> rank;
  Guarded<std::vector<ServiceNotice>> notices;
  Guarded<bool> telemetry{true};
  Guarded<bool> notifications{true};
  Guarded<std::string> ui_lang;
  Guarded<std::optional<ReleaseInfo>> update;
  Guarded<PathSamples> path_samples;
  Guarded<std::optional<PathResult>> path_result;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> monitor_active_until;
  // Rung when a page starts asking for the route figures: the idle route
  // monitor sleeps until its next own sample or this.
  const std::shared_ptr<WakeSignal> monitor_wake;

  const std::shared_ptr<HttpClient> public_ip_client;  // may be null

  Guarded<std::optional<std::string>> user_email;
  Guarded<bool> auto_replace_ip{false};
  Guarded<std::string> window_mode{std::string("default")};
  Guarded<bool> desktop_pet{false};
  Guarded<std::uint32_t> relay_latency_ms{0};
  Guarded<std::uint32_t> max_ips{0};

  // Every write of settings.json goes through it: save_settings, the
  // commands' writes handed to other threads, the watchers'.  The exit
  // waits for them.
  const std::shared_ptr<SettingsWriter> settings_writer;
  // Whether config_dir is a folder of this run alone, removed at exit.
  const bool run_only_dir;

  // The connected flag: whether the system DNS was last found on the
  // relays.  Read freely, without a lock.
  bool connected() const { return connected_.load(); }
  // Its one writer, from any thread: stores the flag and then tells what
  // shows it (show_connected), so that the two never part.  Each change
  // from off to on begins a new connection and moves connection_number on.
  void set_connected_flag(bool on);
  std::uint64_t connection_number() const { return connections_.load(); }

  // The signed-in session: its token and its generation, which every
  // store_session and sign_out changes (so a sign-out followed by a sign-in
  // with the same token is another session).
  struct Session {
    std::string token;
    std::uint64_t generation = 0;
  };

  // A copy of the token; none when signed out.
  std::optional<std::string> session_token() const;
  // The token and its generation, taken together; none when signed out.
  std::optional<Session> session() const;
  // Writes the session file and then takes the token and label over.  A
  // file that cannot be written fails with a sentence for the user that
  // names the configuration folder and the reason.
  Status store_session(const std::string& token, std::optional<std::string> user);
  // Deletes the session file (not another account's, which was never
  // used) and clears the account fields.
  void sign_out();
  // sign_out, but only while the session of `generation` is still the one
  // signed in (checked and cleared under the session's lock, so a sign-in
  // that comes meanwhile is never undone); whether it signed out.  For
  // answers to a request made for that session, such as an HTTP 401.
  bool sign_out_session(std::uint64_t generation);
  // Takes the IP-list reply over, field by field.
  void store_ip_status(const IpStatusReply& reply);
  // Writes the live user settings into settings.json, through
  // settings_writer; `what` names the change for the exit's log.
  void save_settings(std::string what = "the live settings");

  // Runs store() when the session of `generation` is still the one signed
  // in, and says whether it ran.  The check and store() run under the
  // session's lock, so no sign-out or sign-in slips in between: whatever
  // store() puts in belongs to that session, and a sign-out after it
  // clears it again.  store() may take the fields' locks (the session's
  // lock is always taken first, never while a field's lock is held); it
  // must not wait, touch a file or call back into the session.
  template <class F>
  bool store_for_session(std::uint64_t generation, F&& store) {
    std::lock_guard lock(session_mutex_);
    if (!token_ || generation_ != generation) return false;
    std::forward<F>(store)();
    return true;
  }

 private:
  // Clears the token and the account fields; session_mutex_ held.
  void clear_session_locked();

  const std::function<void(bool on)> show_connected_;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> connections_{0};
  mutable std::mutex session_mutex_;
  std::optional<std::string> token_;  // under session_mutex_
  std::uint64_t generation_ = 0;      // under session_mutex_
};

// The token in <dir>/session: trimmed; none when the file is missing,
// unreadable, not UTF-8, blank or holds control characters, and none (with
// a warning that says so) when it belongs to another account.
std::optional<std::string> read_session_token(const std::filesystem::path& dir);

}  // namespace kavro
