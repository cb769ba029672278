#pragma once
// The alerts task: a welcome once per installation, the release check every
// six hours (the release on offer for the pages, the service's relay list),
// the account refresh every ten minutes and, every 30 seconds, desktop
// notifications for the plan, the traffic, the service's route notices and
// an exit route that stops or starts answering.  Each alert is shown once
// while its condition lasts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/runtime.h"
#include "state/settings.h"
#include "watch/notification_texts.h"
#include "watch/watch_services.h"

namespace kavro {

struct AlertsTimings {
  using duration = std::chrono::steady_clock::duration;
  // Before the welcome and the first cycle.
  duration first_wait = std::chrono::seconds(20);
  // After each cycle, counted from its end.
  duration cycle_wait = std::chrono::seconds(30);
};

struct AlertsConfig {
  AlertsTimings timings;
  // Where a release without an https address points the user; empty: the
  // service's web panel, its base URL followed by "/panel".
  std::string panel_url;
};

class AlertsTask {
 public:
  explicit AlertsTask(WatchContext context, AlertsConfig config = {});

  // Reads the settings and shows the welcome when it is due.
  Task<void> start();
  // One cycle, without the wait after it.
  Task<void> cycle();
  // Waits, starts and runs cycles until the run ends.
  Task<void> run();

  // The keys of the alerts shown whose condition still holds.
  const std::set<std::string>& shown_alerts() const { return shown_; }
  std::uint64_t cycles() const { return cycle_; }

 private:
  Task<void> release_check();
  Task<void> refresh_account();
  void take_relays(const std::vector<std::string>& relays);
  std::string panel_url() const;
  void forget_account_alerts();
  void check_plan();
  void check_traffic();
  void check_notices();
  void check_exit_route();
  void notify(std::string_view key, std::optional<Placeholder> placeholder = std::nullopt);

  WatchContext ctx_;
  AlertsConfig config_;
  Settings start_settings_;
  std::set<std::string> shown_;
  bool plan_was_active_ = false;
  bool traffic_was_open_ = false;
  // The plan's days left when last known: more days than before means the
  // plan's end has moved, and its warnings are due again.
  std::optional<std::int64_t> plan_days_;
  // The connection the last connected cycle saw.
  std::optional<std::uint64_t> connection_;
  std::uint64_t cycle_ = 0;
};

// The task the setup step starts: an AlertsTask run to the end of the run.
Task<void> alerts_task(WatchContext context, AlertsConfig config = {});

// Starts the alerts task as a detached task of the runtime.
void start_alerts_task(Runtime& runtime, WatchContext context);

}  // namespace kavro
