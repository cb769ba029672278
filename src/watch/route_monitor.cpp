#include "watch/route_monitor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

#include "kavro/build_settings.h"
#include "platform/http/http_client.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/wake_signal.h"
#include "state/shared_state.h"

namespace kavro {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

bool is_ip_address(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

}  // namespace

std::string RouteMonitorConfig::default_echo_url() { return std::string(build::kEchoUrl) + "/ip"; }

std::string exit_path_hub_query(std::string_view hub) {
  std::string out;
  for (char c : hub) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) out += c;
  }
  return out;
}

bool exit_path_fetch_due(const SharedState& state, const std::string& hub, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::duration gap) {
  return state.path_result.with([&](const std::optional<PathResult>& result) {
    return !result || result->hub != hub || now - result->last_attempt >= gap;
  });
}

void store_exit_path_outcome(SharedState& state, const std::string& hub, std::optional<PathStats> stats,
                             std::chrono::steady_clock::time_point now) {
  state.path_result.with([&](std::optional<PathResult>& result) {
    if (result && result->hub == hub && !stats) {
      result->last_attempt = now;
      return;
    }
    const bool has_figures = stats.has_value();
    result = PathResult{hub, std::move(stats), now, has_figures ? std::optional(now) : std::nullopt};
  });
}

bool monitor_active(const SharedState& state, std::chrono::steady_clock::time_point now) {
  return state.monitor_active_until.with(
      [now](const std::optional<std::chrono::steady_clock::time_point>& until) { return until && now < *until; });
}

void keep_monitor_active(SharedState& state, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point until) {
  const bool was_active = state.monitor_active_until.with(
      [&](std::optional<std::chrono::steady_clock::time_point>& kept) {
        const bool active = kept && now < *kept;
        kept = until;
        return active;
      });
  if (!was_active) state.monitor_wake->ring();
}

void push_path_sample(SharedState& state, PathMode mode, RouteSample sample,
                      std::optional<std::uint64_t> connection) {
  const std::uint64_t taken_in = connection.value_or(state.connection_number());
  state.path_samples.with([&](PathSamples& ring) { ring.add(static_cast<std::uint8_t>(mode), sample, taken_in); });
}

Task<RouteSample> echo_sample(HttpClient& client, std::string url, WatchClock& clock) {
  const auto started = clock.now();
  HttpRequest request;
  request.url = std::move(url);
  auto outcome = co_await client.send(std::move(request));
  if (!outcome || outcome->status < 200 || outcome->status > 299 || !outcome->body) co_return std::nullopt;
  // Anything that is not plain ASCII cannot be an address, so invalid
  // UTF-8 needs no decoding to be refused.
  if (!is_ip_address(trimmed(*outcome->body))) co_return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(clock.now() - started).count();
  co_return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(elapsed, 1, std::numeric_limits<std::uint32_t>::max()));
}

RouteMonitor::RouteMonitor(WatchContext context, RouteMonitorConfig config)
    : ctx_(std::move(context)), config_(std::move(config)) {
  next_sample_due_ = ctx_.clock->now() + milliseconds(config_.random_below(config_.timings.first_sample_ms));
}

Task<RouteMonitor::PassEnd> RouteMonitor::pass() {
  const bool active = monitor_active(*ctx_.state, ctx_.clock->now());
  if (active) co_await fetch_exit_path_if_due();
  if (ctx_.clock->now() >= next_sample_due_) {
    co_await take_own_sample();
    next_sample_due_ = ctx_.clock->now() + config_.timings.sample_gap +
                       milliseconds(config_.random_below(config_.timings.sample_jitter_ms));
  }
  const auto now = ctx_.clock->now();
  co_return PassEnd{active, active ? now + config_.timings.active_wait : std::max(next_sample_due_, now)};
}

Task<void> RouteMonitor::fetch_exit_path_if_due() {
  SharedState& state = *ctx_.state;
  auto token = state.session_token();
  if (!token) co_return;
  const std::string hub = state.exit_hub.get();
  if (!exit_path_fetch_due(state, hub, ctx_.clock->now(), config_.timings.fetch_gap)) co_return;
  auto reply = co_await ctx_.services->fetch_exit_path(exit_path_hub_query(hub), std::move(*token));
  std::vector<std::string> cuts;
  std::optional<PathStats> stats = reply ? read_exit_path_reply(*reply, &cuts) : std::nullopt;
  for (const auto& cut : cuts) log::warn(log::target::desktop, "exit path: {}", cut);
  store_exit_path_outcome(state, hub, std::move(stats), ctx_.clock->now());
}

Task<void> RouteMonitor::take_own_sample() {
  SharedState& state = *ctx_.state;
  if (!state.connected() || !state.session_token()) co_return;
  // The sample belongs to the connection in force when it began.
  const std::uint64_t connection = state.connection_number();
  const bool synced = state.ip_synced.get();
  if (synced && state.public_ip_client) {
    push_path_sample(state, PathMode::Exit,
                     co_await echo_sample(*state.public_ip_client, config_.echo_url, *ctx_.clock), connection);
  } else {
    push_path_sample(state, PathMode::Relay, co_await ctx_.services->probe_relay_latency(synced), connection);
  }
}

Task<void> RouteMonitor::run() {
  for (;;) {
    const PassEnd end = co_await pass();
    if (end.active) {
      if (const auto now = ctx_.clock->now(); now < end.until) co_await ctx_.clock->sleep(end.until - now);
      if (!ctx_.still_running()) co_return;
      continue;
    }
    // Idle: asleep until the next own sample, unless a page starts asking.
    // A ring left from an active spell only costs one look at the state.
    for (auto now = ctx_.clock->now(); now < end.until; now = ctx_.clock->now()) {
      co_await ctx_.clock->sleep_or_wake(end.until - now, *ctx_.state->monitor_wake);
      if (!ctx_.still_running()) co_return;
      if (monitor_active(*ctx_.state, ctx_.clock->now())) break;
    }
    if (!ctx_.still_running()) co_return;
  }
}

Task<void> path_monitor_task(WatchContext context, RouteMonitorConfig config) {
  RouteMonitor monitor(std::move(context), std::move(config));
  co_await monitor.run();
}

void start_route_monitor(Runtime& runtime, WatchContext context) {
  runtime.spawn(path_monitor_task(std::move(context)));
}

}  // namespace kavro
