#include "platform/desktop/work_area.h"

#include <algorithm>

namespace kavro {
namespace {

// A stretch along an edge `size` pixels long, kept when it starts on the
// edge and ends no sooner; cut at the edge's end.
bool fit_stretch(long& start, long& end, int size) {
  if (start < 0 || start >= size || end < start) return false;
  end = std::min<long>(end, size - 1);
  return true;
}

bool overlaps(long start, long end, int from, int length) { return start < from + length && end >= from; }

}  // namespace

std::optional<EdgeClaim> edge_claim(std::span<const long> values, int screen_width, int screen_height) {
  if (screen_width <= 0 || screen_height <= 0) return std::nullopt;
  EdgeClaim claim;
  if (values.size() == 12) {
    claim = {values[0], values[1], values[2], values[3], values[4],  values[5],
             values[6], values[7], values[8], values[9], values[10], values[11]};
  } else if (values.size() == 4) {
    claim = {.left = values[0],
             .right = values[1],
             .top = values[2],
             .bottom = values[3],
             .left_end_y = screen_height - 1,
             .right_end_y = screen_height - 1,
             .top_end_x = screen_width - 1,
             .bottom_end_x = screen_width - 1};
  } else {
    return std::nullopt;
  }
  const auto reach_fits = [](long reach, int size) { return reach >= 0 && reach <= size; };
  if (!reach_fits(claim.left, screen_width) || !reach_fits(claim.right, screen_width) ||
      !reach_fits(claim.top, screen_height) || !reach_fits(claim.bottom, screen_height)) {
    return std::nullopt;
  }
  // A stretch matters only where the edge is claimed at all.
  if ((claim.left > 0 && !fit_stretch(claim.left_start_y, claim.left_end_y, screen_height)) ||
      (claim.right > 0 && !fit_stretch(claim.right_start_y, claim.right_end_y, screen_height)) ||
      (claim.top > 0 && !fit_stretch(claim.top_start_x, claim.top_end_x, screen_width)) ||
      (claim.bottom > 0 && !fit_stretch(claim.bottom_start_x, claim.bottom_end_x, screen_width))) {
    return std::nullopt;
  }
  return claim;
}

ScreenArea work_area_of(const ScreenArea& monitor, int screen_width, int screen_height,
                        std::span<const EdgeClaim> claims) {
  long left = monitor.x, top = monitor.y;
  long right = static_cast<long>(monitor.x) + monitor.width, bottom = static_cast<long>(monitor.y) + monitor.height;
  for (const EdgeClaim& c : claims) {
    // Each edge's claim as a band of the screen; it takes from the monitor
    // only where the band reaches into it along its stretch.
    const long claim_left = c.left, claim_top = c.top;
    const long claim_right = static_cast<long>(screen_width) - c.right;
    const long claim_bottom = static_cast<long>(screen_height) - c.bottom;
    if (c.left > 0 && overlaps(c.left_start_y, c.left_end_y, monitor.y, monitor.height) && claim_left > left &&
        claim_left < right) {
      left = claim_left;
    }
    if (c.right > 0 && overlaps(c.right_start_y, c.right_end_y, monitor.y, monitor.height) && claim_right < right &&
        claim_right > left) {
      right = claim_right;
    }
    if (c.top > 0 && overlaps(c.top_start_x, c.top_end_x, monitor.x, monitor.width) && claim_top > top &&
        claim_top < bottom) {
      top = claim_top;
    }
    if (c.bottom > 0 && overlaps(c.bottom_start_x, c.bottom_end_x, monitor.x, monitor.width) &&
        claim_bottom < bottom && claim_bottom > top) {
      bottom = claim_bottom;
    }
  }
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

std::optional<ScreenArea> listed_work_area(const ScreenArea& monitor, std::span<const long> values) {
  if (values.empty() || values.size() % 4 != 0) return std::nullopt;
  const long monitor_right = static_cast<long>(monitor.x) + monitor.width;
  const long monitor_bottom = static_cast<long>(monitor.y) + monitor.height;
  for (std::size_t i = 0; i < values.size(); i += 4) {
    const long x = values[i], y = values[i + 1], width = values[i + 2], height = values[i + 3];
    if (width <= 0 || height <= 0) continue;
    const long left = std::max<long>(monitor.x, x), top = std::max<long>(monitor.y, y);
    const long right = std::min(monitor_right, x + width), bottom = std::min(monitor_bottom, y + height);
    if (right <= left || bottom <= top) continue;
    // One reaching past the monitor belongs to a monitor the window manager
    // sees otherwise (one output that the server splits into two monitors
    // for the programs): the list does not say what this one keeps.
    if (left != x || top != y || right != x + width || bottom != y + height) return std::nullopt;
    return ScreenArea{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
  }
  return std::nullopt;
}

}  // namespace kavro
