/*
 * A thread pool that grows on demand: submit() queues each job in a shared State and starts a
 * detached worker only when queued jobs outnumber idle threads and the limit allows. Workers share
 * the State through a shared_ptr, so it outlives the pool while any thread still runs; shutdown()
 * sets a flag, clears the queue and wakes everyone, but never joins.
 */
#include "platform/base/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kavro {

struct BlockingPool::State {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds idle_keep;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker_loop(std::shared_ptr<BlockingPool::State> s);

}  // namespace

BlockingPool::BlockingPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_keep)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  // A limit of zero would never start a thread for queued jobs, so it becomes one.
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_keep = idle_keep;
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->wake.notify_all();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

const std::string& BlockingPool::name() const { return state_->name; }

void BlockingPool::submit(std::function<void()> job) {
  bool start_thread = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(job));
    // Example: 2 idle threads and 3 queued jobs start a new thread if below the limit; 3 idle
    // threads with 3 jobs only wake one.
    if (state_->idle < state_->queue.size() && state_->threads < state_->max_threads) {
      ++state_->threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      std::thread(worker_loop, state_).detach();
    } catch (...) {
      std::lock_guard lock(state_->mutex);
      --state_->threads;  // the queued job waits for a running thread
    }
  } else {
    state_->wake.notify_one();
  }
}

namespace {

void worker_loop(std::shared_ptr<BlockingPool::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->queue.empty() && !s->stopping) {
      ++s->idle;
      // False means idle_keep passed with no work and no shutdown, and the thread exits.
      bool woke = s->wake.wait_for(lock, s->idle_keep, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woke) break;  // idle too long
    }
    if (s->stopping || s->queue.empty()) break;
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs report their own failures; nothing may escape a pool thread.
    }
    // The job is destroyed before relocking, so its captures' destructors never run under the
    // pool's mutex.
    job = nullptr;
    lock.lock();
  }
  --s->threads;
}

}  // namespace
}  // namespace kavro
