#pragma once
// A pool of threads for work that blocks (external programs, file reads,
// system name lookups).  It grows on demand up to its limit, so a job that
// never returns holds one thread and leaves the others free; idle threads
// leave after a while.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kavro {

class BlockingPool {
 public:
  BlockingPool(std::string name, std::size_t max_threads,
               std::chrono::milliseconds idle_keep = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; a free thread takes it, or a new one is started while
  // the pool is below its limit.  Jobs given after shutdown are dropped.
  void submit(std::function<void()> job);

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;
  const std::string& name() const;

  // Stops taking jobs; idle threads end, busy ones end after their job.
  // Never waits for a busy thread.
  void shutdown();

  struct State;  // shared with the pool's threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kavro
