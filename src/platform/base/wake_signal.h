#pragma once
// A bell that one task sleeps by: it waits for a time, or less when another
// thread rings.  A ring with nobody waiting is kept for the next wait, so a
// ring that comes just before the wait begins is not lost.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/base/runtime.h"

namespace kavro {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Wakes the waiter, or the next wait.  Any thread.
  void ring();
  // Takes a ring that came meanwhile, without waiting; true when one had.
  bool take();
  // Waits `limit` on the calling task's executor, or until rung; true
  // when rung.  One waiter at a time.
  Task<bool> wait_for(std::chrono::steady_clock::duration limit);

 private:
  struct Waiter;
  std::mutex mutex_;
  bool rung_ = false;
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace kavro
