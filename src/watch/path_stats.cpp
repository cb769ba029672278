#include "watch/path_stats.h"

namespace kavro {

PathStats path_stats(PathMode mode, std::vector<RouteSample> samples, std::uint64_t interval_s) {
  PathStats stats;
  const std::uint64_t n = samples.size();
  std::uint64_t answered = 0;
  std::uint64_t sum = 0;
  std::uint64_t diff_sum = 0;
  std::optional<std::uint32_t> previous;
  for (const auto& sample : samples) {
    if (!sample) continue;
    ++answered;
    sum += *sample;
    if (previous) diff_sum += *sample > *previous ? *sample - *previous : *previous - *sample;
    previous = sample;
  }
  stats.last = samples.empty() ? std::nullopt : samples.back();
  stats.loss = n == 0 ? 0 : static_cast<std::uint32_t>((n - answered) * 100 / n);
  if (answered > 0) stats.avg = static_cast<std::uint32_t>(sum / answered);
  if (answered >= 2) stats.jitter = static_cast<std::uint32_t>(diff_sum / (answered - 1));
  if (n == 0) stats.level = "unknown";
  else if (answered == 0) stats.level = "down";
  else if (stats.loss >= 20) stats.level = "poor";
  else if (stats.loss >= 5 || (stats.jitter && *stats.jitter >= 60)) stats.level = "fair";
  else stats.level = "good";
  stats.interval_ms = interval_s * 1000;
  stats.mode = mode;
  stats.samples = std::move(samples);
  return stats;
}

}  // namespace kavro
