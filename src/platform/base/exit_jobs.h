#pragma once
// Jobs that must be done before the process ends (a settings write handed
// to the blocking pool, say).  track() wraps a job before it is handed
// over; at exit, finish() runs on the exiting thread each tracked job that
// no thread has begun yet and waits, up to a limit, for those under way.
// Each job runs once, whoever comes first.  Any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavro {

class ExitJobs {
 public:
  ExitJobs();
  ExitJobs(const ExitJobs&) = delete;
  ExitJobs& operator=(const ExitJobs&) = delete;

  // The job, wrapped: calling the wrapper runs it unless finish() has
  // taken it already.  A wrapper dropped without being called leaves the
  // job to finish().  `what` says in a few words what the job carries
  // (for the log, when the exit cannot wait for it).
  std::function<void()> track(std::function<void()> job, std::string what = {});

  // Runs the job on the calling thread at once, counted among the jobs
  // under way (which finish() waits for) until it is done.
  void run_now(const std::function<void()>& job, std::string what = {});

  // Runs the jobs not begun yet, then waits until those under way are
  // done or the limit has passed; whether every tracked job is done.
  bool finish(std::chrono::steady_clock::duration limit);

  // What the tracked jobs not done yet carry, oldest first.
  std::vector<std::string> unfinished() const;

 private:
  struct Shared;  // also held by the wrappers
  std::shared_ptr<Shared> shared_;
};

}  // namespace kavro
