#pragma once
// Records the background watchers keep in the shared state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// The release on offer, as the release check reported it.
struct ReleaseInfo {
  std::string version;
  std::string url;
  std::string notes_en;
  std::string notes_fa;
  std::vector<std::string> relays;
  std::optional<std::vector<std::string>> split_names;
  bool operator==(const ReleaseInfo&) const = default;
};

enum class PathMode : std::uint8_t { Idle = 0, Exit = 1, Relay = 2 };

// "idle", "exit", "relay".
std::string_view path_mode_text(PathMode mode);

using RouteSample = std::optional<std::uint32_t>;  // none: no answer

// The figures of one list of samples (graded by path_stats, src/watch/).
struct PathStats {
  std::vector<RouteSample> samples;
  std::optional<std::uint32_t> last;
  std::optional<std::uint32_t> avg;
  std::optional<std::uint32_t> jitter;
  std::string level;  // "good", "fair", "poor", "down" or "unknown"
  std::uint64_t interval_ms = 0;
  std::uint32_t loss = 0;  // percent
  PathMode mode = PathMode::Idle;
  bool operator==(const PathStats&) const = default;
};

// The route monitor's last round for one exit hub.
struct PathResult {
  std::string hub;
  std::optional<PathStats> stats;
  std::chrono::steady_clock::time_point last_attempt;
  std::optional<std::chrono::steady_clock::time_point> stats_taken;
};

}  // namespace kavro
