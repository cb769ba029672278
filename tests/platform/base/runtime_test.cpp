#include "platform/base/runtime.h"
#include "platform/base/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace kavro {
namespace {

TEST(Runtime, BlockingJobValueExceptionAndCancel) {
  Runtime rt({.workers = 2, .blocking_threads = 4});
  auto value = rt.block_on(
      [&]() -> Task<Result<int>> { co_return co_await run_blocking(rt.blocking(), [] { return 42; }); }());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->value(), 42);

  auto thrown = rt.block_on([&]() -> Task<Result<int>> {
    co_return co_await run_blocking(rt.blocking(), []() -> int { throw std::runtime_error("boom"); });
  }());
  ASSERT_TRUE(thrown.has_value());
  ASSERT_FALSE(thrown->has_value());
  EXPECT_EQ(thrown->error(), "task failed: boom");

  // A job that outlives its time-out: the waiter resumes at once.
  static std::atomic<bool> release;  // outlives the pool threads that read it
  release = false;
  auto start = std::chrono::steady_clock::now();
  auto timed = rt.block_on([&]() -> Task<bool> {
    auto r = co_await with_timeout(run_blocking(rt.blocking(),
                                                [&] {
                                                  while (!release) std::this_thread::sleep_for(1ms);
                                                  return 1;
                                                }),
                                   50ms);
    co_return r.has_value();
  }());
  release = true;
  ASSERT_TRUE(timed.has_value());
  EXPECT_FALSE(*timed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Runtime, StuckBlockingJobsDoNotStarveOthers) {
  Runtime rt({.workers = 2, .blocking_threads = 8});
  static std::atomic<bool> release;  // outlives the pool threads that read it
  release = false;
  // Three jobs that hang until released.
  // Detached tasks get their state as parameters: a lambda's captures die
  // with the temporary lambda, before the coroutine body runs.
  auto hang = [](BlockingPool& pool, std::atomic<bool>& flag) -> Task<void> {
    co_await run_blocking(pool, [&flag] {
      while (!flag) std::this_thread::sleep_for(1ms);
    });
  };
  for (int i = 0; i < 3; ++i) rt.spawn(hang(rt.blocking(), release));
  auto quick = rt.block_on(
      [&]() -> Task<Result<int>> { co_return co_await run_blocking(rt.blocking(), [] { return 7; }); }());
  release = true;
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->value(), 7);
}

TEST(Runtime, JoinSetYieldsInFinishingOrderAndCancelsTheRest) {
  Runtime rt({.workers = 4, .blocking_threads = 2});
  // Each task waits for a gate of its own, which the test opens in an
  // order other than the one the tasks were started in: the set yields
  // each as it ends, however slow the machine.  (A gate left shut lets its
  // task through after a minute: a set that waits for the wrong task
  // fails the test instead of hanging it.)
  auto order = rt.block_on([&]() -> Task<std::vector<int>> {
    std::map<int, WakeSignal> gates;
    JoinSet<int> set(co_await asio::this_coro::executor);
    for (int id : {3, 1, 2}) {
      set.spawn([](WakeSignal& gate, int id) -> Task<int> {
        co_await gate.wait_for(60s);
        co_return id;
      }(gates[id], id));
    }
    std::vector<int> seen;
    for (int id : {1, 2, 3}) {
      gates[id].ring();
      auto r = co_await set.next();
      seen.push_back(r && *r ? r->value() : -1);
    }
    seen.push_back(set.size() == 0 && !(co_await set.next()) ? 0 : -1);
    co_return seen;
  }());
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(*order, (std::vector<int>{1, 2, 3, 0}));

  auto first = rt.block_on([&]() -> Task<int> {
    JoinSet<int> set(co_await asio::this_coro::executor);
    set.spawn([]() -> Task<int> {
      co_await sleep_for(60s);  // long past the quick one, unless cancelled
      co_return 1;
    }());
    set.spawn([]() -> Task<int> { co_return 2; }());
    auto r = co_await set.next();
    set.abort_all();
    auto rest = co_await set.next();
    co_return r->value() * 10 + (rest && !rest->has_value() ? 1 : 0);
  }());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 21);  // the quick one first, the slow one cancelled
}

TEST(Runtime, TimeoutLetsAFastTaskThrough) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto r = rt.block_on([]() -> Task<std::optional<int>> {
    co_return co_await with_timeout([]() -> Task<int> { co_return 5; }(), 1s);
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::optional<int>(5));
}

TEST(WakeSignal, RingWakesTheWaiterOrTheNextWait) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  WakeSignal wake;
  auto wait = [&](std::chrono::steady_clock::duration limit) -> std::optional<bool> {
    auto rung = rt.block_on(wake.wait_for(limit));
    return rung ? std::optional<bool>(*rung) : std::nullopt;
  };
  // Nobody rang: the whole wait, and nothing to take.
  EXPECT_EQ(wait(10ms), std::optional<bool>(false));
  EXPECT_FALSE(wake.take());
  // A ring before the wait is kept for it, once.
  wake.ring();
  EXPECT_EQ(wait(30s), std::optional<bool>(true));
  EXPECT_FALSE(wake.take());
  // A ring from another thread cuts a long wait short (before or after
  // the wait began, the waiter hears it).
  std::thread ringer([&] { wake.ring(); });
  EXPECT_EQ(wait(30s), std::optional<bool>(true));
  ringer.join();
  wake.ring();
  EXPECT_TRUE(wake.take());
  EXPECT_FALSE(wake.take());
}

}  // namespace
}  // namespace kavro
