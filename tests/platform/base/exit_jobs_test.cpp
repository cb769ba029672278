#include "platform/base/exit_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kavro {
namespace {

// A job no thread has begun runs on the exiting thread, once; a job under
// way on another thread is waited for, up to the limit.
TEST(ExitJobs, FinishRunsWhatWaitsAndWaitsForWhatRuns) {
  ExitJobs jobs;
  int queued_runs = 0;
  auto queued = jobs.track([&] { ++queued_runs; });

  std::promise<void> begun;
  std::promise<void> gate;
  auto gate_open = gate.get_future().share();
  bool slow_done = false;
  auto slow = jobs.track([&] {
    begun.set_value();
    gate_open.wait();
    slow_done = true;
  });
  std::thread worker(slow);
  begun.get_future().wait();

  EXPECT_FALSE(jobs.finish(std::chrono::milliseconds(0))) << "a job under way is not done yet";
  EXPECT_EQ(queued_runs, 1) << "the job not begun ran on the exiting thread";
  gate.set_value();
  EXPECT_TRUE(jobs.finish(std::chrono::seconds(60)));
  EXPECT_TRUE(slow_done);
  worker.join();

  queued();
  EXPECT_EQ(queued_runs, 1) << "a job runs once, whoever comes first";
  EXPECT_TRUE(jobs.finish(std::chrono::milliseconds(0))) << "nothing left";
}

}  // namespace
}  // namespace kavro
