#pragma once
// The async runtime: worker threads running C++20 coroutines on standalone
// Asio, a growing pool for blocking work, timers, time-outs and join sets.
//
// Every task runs on a strand of its own (Runtime::spawn, block_on), so the
// completions of one task never run on two threads at once.  JoinSet and
// run_blocking rely on that.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/base/blocking_pool.h"
#include "platform/base/result.h"

namespace kavro {

template <class T = void>
using Task = asio::awaitable<T>;

// The text that an aborted or cancelled task turns into.
std::string describe_task_failure(std::exception_ptr error);

class Runtime {
 public:
  struct Options {
    unsigned workers = 0;               // 0: the number of cores, at least 2
    std::size_t blocking_threads = 64;  // limit of the blocking pool
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return *io_; }
  BlockingPool& blocking() { return blocking_; }
  asio::any_io_executor make_strand() { return asio::make_strand(*io_); }

  // Starts a detached task on a strand of its own.  An exception that
  // escapes it is swallowed: tasks handle their own failures.
  template <class T>
  void spawn(Task<T> task) {
    asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr, auto&&...) {});
  }

  // Runs a task to its end and waits for it from a thread that is not one
  // of the runtime's (tests, the exit path).  Never call it from a task.
  template <class T>
  Result<T> block_on(Task<T> task) {
    // The completion handler owns the promise too, so it stays alive while
    // set_value finishes on the worker even after this thread has returned.
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto future = done->get_future();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(make_strand(), std::move(task), [done](std::exception_ptr e) {
        if (e) done->set_value(fail(describe_task_failure(e)));
        else done->set_value({});
      });
    } else {
      asio::co_spawn(make_strand(), std::move(task), [done](std::exception_ptr e, T value) {
        if (e) done->set_value(fail(describe_task_failure(e)));
        else done->set_value(std::move(value));
      });
    }
    return future.get();
  }

  // Stops the workers; running tasks are abandoned.
  void stop();

 private:
  // Shared with blocking jobs still under way, so that a job finishing
  // after the runtime has stopped posts into a context that still exists.
  std::shared_ptr<asio::io_context> io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

namespace detail {

// A move-only, type-erased completion handler taking one argument.  It
// remembers the handler's executor and cancellation slot, and complete()
// posts the call to that executor after clearing the slot.
template <class Arg>
class PendingHandler {
 public:
  PendingHandler() = default;
  template <class H>
  explicit PendingHandler(H handler)
      : executor_(asio::get_associated_executor(handler)),
        slot_(asio::get_associated_cancellation_slot(handler)),
        impl_(std::make_unique<Impl<H>>(std::move(handler))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  asio::cancellation_slot slot() const { return slot_; }

  void complete(Arg arg) {
    if (!impl_) return;
    asio::post(executor_, [impl = std::move(impl_), slot = slot_, a = std::move(arg)]() mutable {
      if (slot.is_connected()) slot.clear();
      impl->call(std::move(a));
    });
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Arg arg) = 0;
  };
  template <class H>
  struct Impl : Base {
    explicit Impl(H h) : handler(std::move(h)) {}
    void call(Arg arg) override { std::move(handler)(std::move(arg)); }
    H handler;
  };
  asio::any_io_executor executor_;
  asio::cancellation_slot slot_;
  std::unique_ptr<Base> impl_;
};

// Lets a pending operation keep the runtime's io_context alive.
class ContextKeeper : public asio::execution_context::service {
 public:
  using key_type = ContextKeeper;
  static inline asio::execution_context::id id;
  explicit ContextKeeper(asio::execution_context& owner) : asio::execution_context::service(owner) {}
  ContextKeeper(asio::execution_context& owner, std::weak_ptr<asio::io_context> self)
      : asio::execution_context::service(owner), self_(std::move(self)) {}
  std::shared_ptr<asio::io_context> lock() const { return self_.lock(); }

 private:
  void shutdown() override {}
  std::weak_ptr<asio::io_context> self_;
};

// The io_context behind an executor, when it is a runtime's.
std::shared_ptr<asio::io_context> keep_context(const asio::any_io_executor& executor);

template <class R>
struct BlockingOp {
  std::shared_ptr<asio::io_context> context;  // destroyed after the handler
  std::mutex mutex;
  PendingHandler<Result<R>> handler;

  // Hands the result to the awaiting task once; later calls do nothing.
  void complete(Result<R> result) {
    PendingHandler<Result<R>> h;
    {
      std::lock_guard lock(mutex);
      std::swap(h, handler);
    }
    h.complete(std::move(result));
  }
};

}  // namespace detail

// Runs fn() on the pool and awaits its value.  An exception thrown by fn
// becomes an error text; when the awaiting task is cancelled (a time-out,
// a dropped join set) it resumes at once with "task cancelled" and the
// job's later value is dropped.
template <class F, class R = std::invoke_result_t<F>>
Task<Result<R>> run_blocking(BlockingPool& pool, F fn) {
  auto initiate = [&pool](auto handler, F fn) mutable {
    auto op = std::make_shared<detail::BlockingOp<R>>();
    op->context = detail::keep_context(asio::get_associated_executor(handler));
    op->handler = detail::PendingHandler<Result<R>>(std::move(handler));
    if (auto slot = op->handler.slot(); slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(op)](asio::cancellation_type) {
        if (auto o = weak.lock()) o->complete(fail("task cancelled"));
      });
    }
    pool.submit([op, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          op->complete(Result<R>{});
        } else {
          op->complete(Result<R>(fn()));
        }
      } catch (...) {
        op->complete(fail(describe_task_failure(std::current_exception())));
      }
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<R>)>(
      initiate, asio::use_awaitable, std::move(fn));
}

// Waits for the given time on the current task's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs the task with a limit: its value, or none when the limit passed
// first (the task is then cancelled).  For a task without a value the
// answer is whether it finished in time.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_timeout(
    Task<T> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if constexpr (std::is_void_v<T>) {
    co_return outcome.index() == 0;
  } else {
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
  }
}

// A set of tasks started together and awaited in the order in which they
// finish.  Must be used from one task (one strand); dropping the set
// cancels what still runs.
template <class T>
class JoinSet {
  static_assert(!std::is_void_v<T>, "JoinSet needs tasks with a value");

 public:
  explicit JoinSet(asio::any_io_executor executor)
      : executor_(std::move(executor)), state_(std::make_shared<State>()) {}
  ~JoinSet() { abort_all(); }
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;

  void spawn(Task<T> task) {
    auto& signal = state_->signals.emplace_back(std::make_unique<asio::cancellation_signal>());
    ++state_->running;
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [s = state_](std::exception_ptr e, T value) mutable {
                     Result<T> r = e ? Result<T>(fail(describe_task_failure(e))) : Result<T>(std::move(value));
                     --s->running;
                     s->finish(std::move(r));
                   }));
  }

  // Tasks not yet collected by next().
  std::size_t size() const { return state_->running + state_->done.size(); }

  // The next task to finish: its value or its failure text; none when the
  // set is empty.
  Task<std::optional<Result<T>>> next() {
    if (!state_->done.empty()) {
      auto r = std::move(state_->done.front());
      state_->done.pop_front();
      co_return std::optional<Result<T>>(std::move(r));
    }
    if (state_->running == 0) co_return std::nullopt;
    auto initiate = [s = state_](auto handler) {
      s->waiter = detail::PendingHandler<Result<T>>(std::move(handler));
      if (auto slot = s->waiter.slot(); slot.is_connected()) {
        slot.assign([weak = std::weak_ptr(s)](asio::cancellation_type) {
          if (auto st = weak.lock()) {
            auto w = std::move(st->waiter);
            w.complete(fail("task cancelled"));
          }
        });
      }
    };
    Result<T> r = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(initiate,
                                                                                                 asio::use_awaitable);
    co_return std::optional<Result<T>>(std::move(r));
  }

  // Cancels every task still running.
  void abort_all() {
    for (auto& signal : state_->signals) signal->emit(asio::cancellation_type::terminal);
  }

 private:
  struct State {
    std::size_t running = 0;
    std::deque<Result<T>> done;
    detail::PendingHandler<Result<T>> waiter;
    std::vector<std::unique_ptr<asio::cancellation_signal>> signals;

    void finish(Result<T> r) {
      if (waiter) {
        auto w = std::move(waiter);
        w.complete(std::move(r));
      } else {
        done.push_back(std::move(r));
      }
    }
  };

  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace kavro
