/*
 * Gives the wait before the next load, growing only while ends come quickly one after another.
 */
#include "platform/base/page_restarts.h"

#include <algorithm>

namespace kavro {

void PageRestarts::page_back(Clock::time_point now) {
  if (!back_since_) back_since_ = now;
}

std::chrono::milliseconds PageRestarts::page_ended(Clock::time_point now) {
  const bool settled = back_since_ && now - *back_since_ >= timings_.quick_repeat;
  if (!restarted_ || settled) {
    quick_ends_ = 0;
    pause_ = std::chrono::milliseconds(0);
  } else {
    // With the default timings, quick ends in a row wait 2, 4, 8, 16 and 32 seconds, then 60 from
    // then on; the first end, or one after a settled stay, waits 0.
    pause_ = quick_ends_ == 0 ? timings_.first_pause : pause_ * 2;
    pause_ = std::min(pause_, timings_.pause_cap);
    ++quick_ends_;
  }
  restarted_ = true;
  back_since_.reset();
  return pause_;
}

}  // namespace kavro
