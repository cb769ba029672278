/*
 * Converts a double to int by truncation with saturation, so no out-of-range cast happens: 3.9
 * gives 3, -3.9 gives -3, 1e20 gives INT_MAX and NaN gives 0.
 */
#include "platform/base/whole_number.h"

#include <cmath>
#include <limits>

namespace kavro {

int truncate_to_int(double value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

}  // namespace kavro
