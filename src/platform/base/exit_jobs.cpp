/*
 * Keeps unfinished jobs in a shared list so an exit can run or wait for them. Each entry's begun
 * flag, set under the mutex, lets only the first of the wrapper and finish() run a tracked job; a
 * finished entry leaves the list and done is notified, which finish() waits on until its deadline.
 */
#include "platform/base/exit_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>

namespace kavro {
namespace {

struct Entry {
  std::function<void()> job;
  std::string what;
  bool begun = false;  // under Shared::mutex
};

}  // namespace

struct ExitJobs::Shared {
  std::mutex mutex;
  std::condition_variable done;
  std::list<std::shared_ptr<Entry>> entries;  // not done yet

  void run(const std::shared_ptr<Entry>& entry) {
    {
      std::lock_guard lock(mutex);
      if (entry->begun) return;
      entry->begun = true;
    }
    try {
      entry->job();
    } catch (...) {
      // Jobs report their own failures.
    }
    // Captures are released before the entry leaves the list, so finish() sees it done only after
    // they are gone.
    entry->job = nullptr;
    {
      std::lock_guard lock(mutex);
      entries.remove(entry);
    }
    done.notify_all();
  }
};

ExitJobs::ExitJobs() : shared_(std::make_shared<Shared>()) {}

std::function<void()> ExitJobs::track(std::function<void()> job, std::string what) {
  auto entry = std::make_shared<Entry>();
  entry->job = std::move(job);
  entry->what = std::move(what);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(entry);
  }
  return [shared = shared_, entry] { shared->run(entry); };
}

void ExitJobs::run_now(const std::function<void()>& job, std::string what) {
  auto entry = std::make_shared<Entry>();
  entry->what = std::move(what);
  // Marked begun so finish() waits for it but never runs it.
  entry->begun = true;  // never finish()'s to run
  {
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(entry);
  }
  struct Done {
    Shared& shared;
    const std::shared_ptr<Entry>& entry;
    // Runs during unwinding too, so a throwing job still leaves the list.
    ~Done() {
      {
        std::lock_guard lock(shared.mutex);
        shared.entries.remove(entry);
      }
      shared.done.notify_all();
    }
  } done{*shared_, entry};
  job();
}

bool ExitJobs::finish(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::shared_ptr<Entry> next;
    {
      std::lock_guard lock(shared_->mutex);
      auto waiting = std::find_if(shared_->entries.begin(), shared_->entries.end(),
                                  [](const auto& e) { return !e->begun; });
      if (waiting != shared_->entries.end()) next = *waiting;
    }
    if (!next) break;
    shared_->run(next);
  }
  std::unique_lock lock(shared_->mutex);
  // The deadline counts from the call, so time spent running jobs above is included; an empty list
  // returns true at once.
  return shared_->done.wait_until(lock, deadline, [this] { return shared_->entries.empty(); });
}

std::vector<std::string> ExitJobs::unfinished() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> out;
  for (const auto& entry : shared_->entries) out.push_back(entry->what);
  return out;
}

}  // namespace kavro
