#pragma once
// The time the background watchers run on.  The program uses the steady
// clock and the runtime's timers; tests hand in a clock of their own so a
// schedule of minutes runs in no time.
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/base/runtime.h"
#include "platform/base/wake_signal.h"

namespace kavro {

class WatchClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~WatchClock() = default;
  virtual time_point now() = 0;
  // Waits `d` on the calling task's executor.
  virtual Task<void> sleep(duration d) = 0;
  // Waits `d`, or less when `wake` rings; true when it rang.
  virtual Task<bool> sleep_or_wake(duration d, WakeSignal& wake) = 0;
};

// The steady clock and asio timers.
std::shared_ptr<WatchClock> steady_watch_clock();

// A pseudo-random value below `bound` (0 when bound is 0): SipHash-1-3 of
// the wall-clock time in nanoseconds, with keys drawn once per thread from
// the system's random source, the first key moved on after every draw.
std::uint64_t random_below(std::uint64_t bound);

}  // namespace kavro
