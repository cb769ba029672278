#pragma once
// Test doubles of the watchers' surroundings: a DNS backend that does what
// it is told, the program's watcher services with a record of what reached
// the windows, the tray and the desktop, and a clock in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers/api_support.h"
#include "helpers/temp_dir.h"
#include "app/app_watch_services.h"
#include "app/connection/account_refresh.h"
#include "state/dns_backend.h"
#include "state/dns_control.h"
#include "state/shared_state.h"
#include "watch/watch_services.h"

namespace kavro::testing {

// Runs a task without a value to its end on the test runtime.
inline void run_to_end(Task<void> task) {
  auto ended = test_runtime().block_on(std::move(task));
  if (!ended) ADD_FAILURE() << "task failed: " << ended.error();
}

class BackendDouble final : public DnsBackend {
 public:
  // What the machine looks like; the test changes it between cycles.
  std::atomic<bool> on_relays{false};
  std::optional<std::string> direct;  // the default route's direct device
  std::string interface = "network";
  // What enable() answers, and whether the relays are in the DNS after it.
  Result<std::string> enable_answer = std::string("DNS set to the relays on the connection");
  bool enable_reaches_relays = true;

  std::atomic<int> enables{0}, disables{0}, queries{0}, reapplies{0};
  // Run once: at the next on-relays question, as the next hand-back
  // begins, and as the next switch begins, its backup written and the
  // servers not yet changed (set them before the thread that meets them
  // starts).
  std::function<void()> on_relays_asked, hand_back_begins, switch_begins;

  Result<std::string> enable() override {
    ++enables;
    if (enable_answer) {
      // As a real switch does: the backup goes to the file before the
      // machine changes.
      set_backups({DnsBackup{interface, {"192.0.2.1"}}});
      if (sink_) sink_(backups());
    }
    if (auto hook = std::exchange(switch_begins, nullptr)) hook();
    if (enable_answer && enable_reaches_relays) on_relays = true;
    return enable_answer;
  }
  Result<std::string> disable(DisconnectMode) override {
    if (auto hook = std::exchange(hand_back_begins, nullptr)) hook();
    ++disables;
    on_relays = false;
    set_backups({});
    return std::string("DNS handed back");
  }
  std::string interface_name() override {
    ++queries;
    return interface;
  }
  std::vector<std::string> previous_dns() override { return {}; }
  std::vector<std::string> current_dns() override { return {}; }
  bool dns_on_relays() override {
    ++queries;
    const bool answer = on_relays;
    if (auto hook = std::exchange(on_relays_asked, nullptr)) hook();
    return answer;
  }
  std::optional<std::string> direct_interface() override {
    ++queries;
    return direct;
  }
  std::vector<DnsBackup> backups() override {
    std::lock_guard lock(mutex_);
    return backups_;
  }
  void set_backups(std::vector<DnsBackup> list) override {
    std::lock_guard lock(mutex_);
    backups_ = std::move(list);
  }
  Status flush_cache() override { return {}; }
  void reapply_alt_port() override { ++reapplies; }
  void set_backup_sink(BackupSink sink) override { sink_ = std::move(sink); }

 private:
  BackupSink sink_;
  std::mutex mutex_;
  std::vector<DnsBackup> backups_;
};

// A signed-in state (unless token is none) whose DNS block holds a
// BackendDouble, in a fresh folder.
struct WatchedState {
  std::shared_ptr<SharedState> state;
  BackendDouble* backend = nullptr;

  explicit WatchedState(std::shared_ptr<HttpClient> client, std::optional<std::string> token = "tok-123",
                        std::shared_ptr<HttpClient> public_ip_client = nullptr, FileWriteHooks file_hooks = {}) {
    auto dir = std::make_shared<TempDir>();
    SharedStateInit init;
    init.config_dir = dir->path();
    init.file_hooks = std::move(file_hooks);
    auto made = std::make_unique<BackendDouble>();
    backend = made.get();
    init.dns = create_dns_control(init.config_dir, DisconnectMode::Previous, std::move(made));
    init.service_client = std::move(client);
    init.public_ip_client = std::move(public_ip_client);
    // The folder goes with the state.
    state.reset(new SharedState(std::move(init)), [dir](SharedState* s) { delete s; });
    if (token && !state->store_session(*token, std::nullopt)) std::abort();
  }

  // The client switched the DNS and has not handed it back (dns_backup.json
  // exists, the relays are wanted), or not.
  void set_backup(bool present) {
    backend->set_backups(present ? std::vector<DnsBackup>{DnsBackup{"eth0", {"192.0.2.1"}}}
                                 : std::vector<DnsBackup>{});
    save_dns_backups(state->dns);
    set_wants_relays(state->dns, present);
  }
  bool backup_on_disk() const { return std::filesystem::exists(state->dns.backup_path); }
};

// The program's watcher services (registration check, 401 handling, DNS
// switch, exit-path request) with the windows, the tray and the desktop
// replaced by a record.
class RecordingServices final : public WatchServices {
 public:
  RecordingServices(std::shared_ptr<SharedState> state, BlockingPool& pool) : state_(std::move(state)), pool_(pool) {}

  Task<RegistrationResult> register_public_ip(std::function<bool()> may_register) override {
    auto outcome = co_await kavro::register_public_ip(state_, std::move(may_register));
    co_return registration_result(std::move(outcome));
  }
  Task<std::optional<std::string>> end_expired_session(std::uint64_t session) override {
    auto ended = co_await end_session_after_rejection(state_, pool_, session);
    if (!ended) co_return std::nullopt;
    set_connected(ended->on_relays);
    co_return ended->message;
  }
  Task<std::optional<Result<std::string>>> switch_dns_on(SwitchMark since) override {
    ++switches;
    if (before_switch) before_switch();
    auto enable = [s = state_, since] { return enable_dns_if_wanted(s->dns, since); };
    auto switched = co_await run_blocking(pool_, std::move(enable));
    if (!switched) co_return Result<std::string>(fail(switched.error()));
    co_return *switched;
  }
  void set_connected(bool connected) override {
    std::lock_guard lock(mutex_);
    connected_calls.push_back(connected);
  }
  void emit_ip_watch(const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.push_back(payload.dump());
  }
  void show_main_window() override { ++main_window_shown; }
  Task<std::optional<nlohmann::json>> fetch_exit_path(std::string hub_query, std::string token) override {
    fetch_times.push_back(now ? now() : std::chrono::steady_clock::time_point{});
    fetch_queries.push_back(hub_query);
    if (exit_path_answer) co_return exit_path_answer(hub_query, token);
    co_return co_await fetch_exit_path_reply(state_, std::move(hub_query), std::move(token));
  }
  Task<std::optional<std::uint32_t>> probe_relay_latency(bool use_port_80) override {
    probe_times.push_back(now ? now() : std::chrono::steady_clock::time_point{});
    probe_ports.push_back(use_port_80 ? 80 : 53);
    co_return probe_answer;
  }
  void deliver(std::string title, std::string body, Done done) override {
    {
      std::lock_guard lock(mutex_);
      notifications.push_back(title + " | " + body);
    }
    if (on_deliver) on_deliver();
    if (done) done(deliver_answer);
  }
  Task<Result<nlohmann::json>> fetch_release() override {
    release_times.push_back(now ? now() : std::chrono::steady_clock::time_point{});
    co_return co_await fetch_release_reply(state_);
  }
  Task<RefreshResult> refresh_account() override {
    refresh_times.push_back(now ? now() : std::chrono::steady_clock::time_point{});
    auto outcome = co_await kavro::refresh_account(state_);
    co_return refresh_result(outcome);
  }
  Task<std::optional<UsageState>> usage_state() override {
    ++snapshots;
    if (!snapshot_works) co_return std::nullopt;
    auto view = co_await load_state_snapshot(state_, pool_);
    if (!view) co_return std::nullopt;
    co_return usage_state_of(*view, false);
  }

  // What reached the pages, the tray and the desktop.
  std::vector<std::string> events;
  std::vector<bool> connected_calls;
  std::vector<std::string> notifications;
  std::atomic<int> main_window_shown{0}, switches{0};
  // Runs as a switch is asked for, before it waits for its turn.
  std::function<void()> before_switch;
  // The route monitor's requests and what they get.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::vector<std::chrono::steady_clock::time_point> fetch_times;
  std::vector<std::string> fetch_queries;
  std::function<std::optional<nlohmann::json>(const std::string&, const std::string&)> exit_path_answer;
  std::vector<std::chrono::steady_clock::time_point> probe_times;
  std::vector<int> probe_ports;
  std::optional<std::uint32_t> probe_answer = 42;
  // What the desktop answers a notification, and what happens meanwhile.
  Status deliver_answer;
  std::function<void()> on_deliver;
  // The alerts task's requests, and the usage report's snapshots.
  std::vector<std::chrono::steady_clock::time_point> release_times;
  std::vector<std::chrono::steady_clock::time_point> refresh_times;
  std::atomic<int> snapshots{0};
  bool snapshot_works = true;

  void clear() {
    std::lock_guard lock(mutex_);
    events.clear();
    connected_calls.clear();
    notifications.clear();
  }

 private:
  std::shared_ptr<SharedState> state_;
  BlockingPool& pool_;
  std::mutex mutex_;
};

// Virtual time: sleeping moves the clock on at once and calls the hook,
// which may play a page or end the run.
class VirtualClock final : public WatchClock {
 public:
  time_point now() override { return now_; }
  Task<void> sleep(duration d) override {
    now_ += d;
    ++waits;
    if (on_sleep) on_sleep(now_);
    co_return;
  }
  // Stops at each outside event before the end (next_event), where
  // on_sleep may ring the signal.
  Task<bool> sleep_or_wake(duration d, WakeSignal& wake) override {
    const time_point until = now_ + d;
    ++waits;
    while (now_ < until) {
      time_point next = until;
      if (next_event) {
        if (auto at = next_event(now_); at && *at > now_ && *at < next) next = *at;
      }
      now_ = next;
      if (on_sleep) on_sleep(now_);
      if (wake.take()) co_return true;
    }
    co_return false;
  }
  void advance(duration d) { now_ += d; }
  // Seconds since the clock's start.
  double seconds(time_point t) const { return std::chrono::duration<double>(t - start_).count(); }
  double elapsed() const { return seconds(now_); }
  time_point start() const { return start_; }

  std::function<void(time_point)> on_sleep;
  // The time of the next outside event after the given one, if any.
  std::function<std::optional<time_point>(time_point)> next_event;
  // Sleeps begun: how often the task woke.
  int waits = 0;
  time_point at_seconds(double s) const {
    return start_ + std::chrono::duration_cast<duration>(std::chrono::duration<double>(s));
  }

 private:
  time_point start_ = std::chrono::steady_clock::now();
  time_point now_ = start_;
};

// A signed-in state whose client talks to a fake service, the program's
// watcher services over it and virtual time; the tasks run while
// run_number stays 1.
struct ServiceBed {
  std::unique_ptr<FakeService> service = start_fake_service();
  WatchedState watched{test_client(service->base_url())};
  std::shared_ptr<SharedState> state = watched.state;
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(state, test_runtime().blocking());
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::atomic<std::uint64_t> run_number{1};

  WatchContext context() {
    WatchContext c{state, services, &test_runtime().blocking(), clock};
    c.run_counter = &run_number;
    c.generation = 1;
    return c;
  }
};

}  // namespace kavro::testing
