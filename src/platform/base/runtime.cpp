/*
 * Owns the io_context, its worker threads and the blocking pool. The context carries a
 * ContextKeeper holding a weak pointer to itself, so keep_context can give pending blocking jobs a
 * strong reference from any executor of that context.
 */
#include "platform/base/runtime.h"

#include <algorithm>
#include <system_error>

namespace kavro {

std::string describe_task_failure(std::exception_ptr error) {
  if (!error) return "task failed";
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // A cancelled operation arrives as operation_aborted and gets the same "task cancelled" text
    // that run_blocking and JoinSet give.
    if (e.code() == asio::error::operation_aborted) return "task cancelled";
    return std::string("task failed: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("task failed: ") + e.what();
  } catch (...) {
    return "task failed";
  }
}

Runtime::Runtime() : Runtime(Options{}) {}

namespace detail {

std::shared_ptr<asio::io_context> keep_context(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  // An executor whose context was not made by make_context has no keeper, so it yields null.
  if (!asio::has_service<ContextKeeper>(context)) return nullptr;
  return asio::use_service<ContextKeeper>(context).lock();
}

}  // namespace detail

namespace {

std::shared_ptr<asio::io_context> make_context() {
  auto io = std::make_shared<asio::io_context>();
  asio::make_service<detail::ContextKeeper>(*io, std::weak_ptr<asio::io_context>(io));
  return io;
}

}  // namespace

Runtime::Runtime(Options options)
    : io_(make_context()), guard_(asio::make_work_guard(*io_)), blocking_("blocking", options.blocking_threads) {
  unsigned n = options.workers;
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([io = io_] { io->run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_->stop();
  for (auto& t : workers_) {
    if (t.joinable()) {
      // stop may run on a worker thread, and a thread cannot join itself, so that thread is
      // detached instead.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }
  workers_.clear();
  blocking_.shutdown();
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kavro
