#include "app/path_monitor_view.h"

#include <cmath>

#include "state/shared_state.h"
#include "watch/path_stats.h"
#include "watch/route_monitor.h"

namespace kavro {
namespace {

template <class T>
nlohmann::ordered_json number_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(*value)) return nullptr;
  }
  return *value;
}

}  // namespace

nlohmann::ordered_json path_monitor_view(SharedState& state, std::chrono::steady_clock::time_point now) {
  keep_monitor_active(state, now, now + kMonitorAwakeFor);
  const std::string hub = state.exit_hub.get();

  auto fresh = state.path_result.with([&](const std::optional<PathResult>& result) -> std::optional<PathStats> {
    if (!result || result->hub != hub || !result->stats || !result->stats_taken) return std::nullopt;
    const auto taken = *result->stats_taken;
    if (taken > now || now - taken < kPathFiguresShownFor) return result->stats;
    return std::nullopt;
  });
  const PathStats stats = fresh ? std::move(*fresh) : path_stats(PathMode::Idle, {}, 2);

  auto quality = state.exit_hubs.with([&](const std::vector<ExitHub>& hubs) -> std::optional<HubQuality> {
    for (const auto& h : hubs) {
      if (h.id == hub) return h.quality;
    }
    return std::nullopt;
  });

  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (const auto& s : stats.samples) samples.push_back(number_or_null(s));

  nlohmann::ordered_json view;
  view["avg"] = number_or_null(stats.avg);
  view["hub"] = hub;
  view["interval_ms"] = stats.interval_ms;
  view["jitter"] = number_or_null(stats.jitter);
  view["last"] = number_or_null(stats.last);
  view["level"] = stats.level;
  view["loss"] = stats.loss;
  view["mode"] = std::string(path_mode_text(stats.mode));
  if (quality) {
    nlohmann::ordered_json leg;
    leg["level"] = quality->level;
    leg["loss_1h"] = number_or_null(quality->loss_1h);
    leg["loss_24h"] = number_or_null(quality->loss_24h);
    leg["rtt_ms"] = number_or_null(quality->rtt_ms);
    view["relay_leg"] = std::move(leg);
  } else {
    view["relay_leg"] = nullptr;
  }
  view["samples"] = std::move(samples);
  return view;
}

}  // namespace kavro
