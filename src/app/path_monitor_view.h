#pragma once
// The route chart's figures for the current exit hub: the route monitor's
// last figures when they belong to that hub and are younger than 300
// seconds, else the idle figures; with the service's own quality for the
// hub (the relay leg).
#include <nlohmann/json.hpp>

#include <chrono>

namespace kavro {

class SharedState;

inline constexpr std::chrono::seconds kPathFiguresShownFor{300};
inline constexpr std::chrono::seconds kMonitorAwakeFor{6};

// Keeps the route monitor awake until now + 6 s, then builds the answer
// (keys in alphabetical order).  Never waits, never fails.
nlohmann::ordered_json path_monitor_view(SharedState& state, std::chrono::steady_clock::time_point now);

}  // namespace kavro
