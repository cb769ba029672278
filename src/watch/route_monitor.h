#pragma once
// The route monitor: while a page shows a route chart it fetches the exit
// path's figures for the chosen hub (at most every 20 seconds) into
// path_result; every 60 to 70 seconds while the DNS is on the relays and
// someone is signed in it takes a sample of its own (a timed echo request
// once the address is registered, else a TCP probe of the relays) into
// path_samples.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/runtime.h"
#include "state/watch_records.h"
#include "watch/exit_path_reply.h"
#include "watch/watch_services.h"

namespace kavro {

class HttpClient;
class SharedState;

struct RouteMonitorTimings {
  using duration = std::chrono::steady_clock::duration;
  // A fetch of the exit-path figures for the same hub at most this often.
  duration fetch_gap = std::chrono::seconds(20);
  // The wait after a pass while a page keeps the monitor active.
  duration active_wait = std::chrono::seconds(2);
  // The first own sample comes a random time below this after start.
  std::uint64_t first_sample_ms = 60000;
  // Later own samples: this long plus a random time below sample_jitter_ms.
  duration sample_gap = std::chrono::seconds(60);
  std::uint64_t sample_jitter_ms = 10000;
};

struct RouteMonitorConfig {
  RouteMonitorTimings timings;
  // The public-IP echo endpoint.
  std::string echo_url = default_echo_url();
  std::function<std::uint64_t(std::uint64_t)> random_below = kavro::random_below;

  static std::string default_echo_url();
};

// The hub id as the query sends it: only its ASCII letters, digits and "-".
std::string exit_path_hub_query(std::string_view hub);

// Whether the figures for `hub` are due for a fetch at `now`.
bool exit_path_fetch_due(const SharedState& state, const std::string& hub, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::duration gap);
// Stores a fetch's outcome: a failed fetch for the same hub only moves the
// attempt time and keeps the earlier figures.
void store_exit_path_outcome(SharedState& state, const std::string& hub, std::optional<PathStats> stats,
                             std::chrono::steady_clock::time_point now);

// A page asked for the route figures less than 6 seconds ago.
bool monitor_active(const SharedState& state, std::chrono::steady_clock::time_point now);
// A page asks for the route figures: the monitor stays active until
// `until`, and an idle one wakes at once.
void keep_monitor_active(SharedState& state, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point until);

// Adds one own sample, taken in the given connection (none: the current
// one); a sample of the other mode empties the ring first.
void push_path_sample(SharedState& state, PathMode mode, RouteSample sample,
                      std::optional<std::uint64_t> connection = std::nullopt);

// The echo check: answered when the endpoint gives 2xx and a body that,
// trimmed, is exactly an IPv4 or IPv6 address; the time from the request
// until the body was read and checked (at least 1 ms).
Task<RouteSample> echo_sample(HttpClient& client, std::string url, WatchClock& clock);

class RouteMonitor {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  explicit RouteMonitor(WatchContext context, RouteMonitorConfig config = {});

  struct PassEnd {
    bool active = false;
    time_point until;  // the end of the wait that follows
  };
  // One pass, without the wait after it.
  Task<PassEnd> pass();
  // Passes and waits until the run ends.  An idle wait lasts until the
  // next own sample is due unless a page starts asking; the end of the run
  // is noticed at the next wake, before anything more is done.
  Task<void> run();

  time_point next_sample_due() const { return next_sample_due_; }

 private:
  Task<void> fetch_exit_path_if_due();
  Task<void> take_own_sample();

  WatchContext ctx_;
  RouteMonitorConfig config_;
  time_point next_sample_due_;
};

// The task the setup step starts: a RouteMonitor run to the end of the run.
Task<void> path_monitor_task(WatchContext context, RouteMonitorConfig config = {});

// Starts the route monitor as a detached task of the runtime.
void start_route_monitor(Runtime& runtime, WatchContext context);

}  // namespace kavro
