/*
 * Lets one coroutine sleep on a steady timer that any thread can cut short. rung_ and waiter_ are
 * shared under mutex_. ring sets rung_ and posts a cancel to a registered waiter's executor, while
 * wait_for registers its waiter only after checking rung_ under the same lock, so no ring can slip
 * between the check and the registration. take and wait_for both clear rung_, and several rings
 * before a wait count as one.
 */
#include "platform/base/wake_signal.h"

#include <utility>

namespace kavro {

struct WakeSignal::Waiter {
  explicit Waiter(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
};

void WakeSignal::ring() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
    // The waiter is copied out, so the cancel is posted after the lock is released and keeps the
    // timer alive even after wait_for has reset waiter_.
    waiter = waiter_;
  }
  if (!waiter) return;
  // The timer belongs to the waiter's executor; only it may touch it.
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(rung_, false);
}

Task<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_after(limit);
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(rung_, false)) co_return true;
    waiter_ = waiter;
  }
  std::error_code ignored;
  // A cancel and an expiry both end the wait. The error code is not read; rung_ alone decides the
  // result.
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(mutex_);
  // Clears only its own registration.
  if (waiter_ == waiter) waiter_.reset();
  co_return std::exchange(rung_, false);
}

}  // namespace kavro
