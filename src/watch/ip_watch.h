#pragma once
// The IP watch: every 30 seconds, while someone is signed in, it keeps the
// connected flag in step with the system DNS, runs the IP registration
// check again when the DNS is on the relays or the network moved away from
// them, points the DNS of a newly joined network at the relays, and tells
// the pages ("ip-watch") and the user (a notification) what it found.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/runtime.h"
#include "watch/network_state.h"
#include "watch/notification_texts.h"
#include "watch/watch_services.h"

namespace kavro {

struct IpWatchTimings {
  // The wait before every cycle, counted from the end of the previous one.
  std::chrono::steady_clock::duration wait = std::chrono::seconds(30);
};

class IpWatch {
 public:
  explicit IpWatch(WatchContext context, IpWatchTimings timings = {});

  // One cycle, without the wait before it.
  Task<void> cycle();
  // Waits and runs cycles until the run ends.
  Task<void> run();

  // The address whose refusal or full device limit was last reported.
  const std::string& last_reported_ip() const { return last_reported_ip_; }
  // The interface on which switching the DNS to the relays last failed.
  const std::string& failed_interface() const { return failed_interface_; }

 private:
  Task<void> on_failure(const RegistrationResult& result, const std::string& address, std::uint64_t session);
  Task<void> on_quota_full(const RegistrationResult& result);
  // `looked`: the switches counted before the look that gave `network`.
  Task<void> on_allowed(const RegistrationResult& result, const NetworkState& network, const SwitchMark& looked,
                        const std::string& before, const std::string& after);
  Task<void> switch_moved_network(const std::string& interface, const std::string& address, const SwitchMark& looked);
  void notify(std::string_view key, Placeholder placeholder);
  bool still_wants_relays() const;
  static void log_turned_off(const std::string& interface);

  WatchContext ctx_;
  IpWatchTimings timings_;
  std::string last_reported_ip_;
  std::string failed_interface_;
};

// The task the setup step starts: an IpWatch run to the end of the run.
Task<void> ip_watch_task(WatchContext context, IpWatchTimings timings = {});

// Starts the IP watch as a detached task of the runtime.
void start_ip_watch(Runtime& runtime, WatchContext context, IpWatchTimings timings = {});

}  // namespace kavro
