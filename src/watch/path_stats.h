#pragma once
// The grading of a list of route samples: loss, mean, jitter and a level.
#include <cstdint>
#include <vector>

#include "state/watch_records.h"

namespace kavro {

// The figures of samples taken every interval_s seconds, the list itself
// kept.  Pure: no lock, no failure.
PathStats path_stats(PathMode mode, std::vector<RouteSample> samples, std::uint64_t interval_s);

}  // namespace kavro
