/*
 * Replays each case's steps against a fresh PageRestarts. Back steps go to page_back, and each End
 * step checks the wait page_ended returns. With a 10 s quick-repeat time, a 2 s first pause and a
 * 9 s cap, the expected waits show the pause doubling while ends keep coming soon after the page
 * is back. They start over once the page stays.
 */
#include "platform/base/page_restarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One thing that happens to the page at a time in seconds: its load
// finished (Back), or its process ended (End) and the wait it is given.
struct Step {
  enum Kind { Back, End } kind;
  int at;
  // Only End steps carry a wait; back() leaves it at zero and it is never checked.
  milliseconds wait{0};
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

Step back(int at) { return {Step::Back, at}; }
Step end(int at, int wait_ms) { return {Step::End, at, milliseconds(wait_ms)}; }

TEST(PageRestarts, WaitsGrowWhileThePageKeepsEndingSoonAndResetOnceItStays) {
  const PageRestartTimings timings{.quick_repeat = seconds(10), .first_pause = seconds(2), .pause_cap = seconds(9)};
  const std::vector<Case> cases = {
      {"the first end loads at once, even right after the first load", {back(0), end(1, 0)}},
      {"ends soon after the page is back wait, twice as long each time up to the cap",
       {back(0), end(100, 0), back(107), end(112, 2000), back(120), end(125, 4000), back(130), end(131, 8000),
        back(140), end(141, 9000), back(150), end(151, 9000)}},
      {"an end before the page is back is a quick one", {back(0), end(100, 0), end(105, 2000), end(108, 4000)}},
      {"a page back for the quick-repeat time loads at once again, and the waits start over",
       {back(0), end(100, 0), back(107), end(110, 2000), back(115), end(125, 0), back(130), end(131, 2000)}},
      {"the first load after an end is when the page was back, not a later one",
       {back(0), end(100, 0), back(107), back(115), end(118, 0)}},
  };
  for (const Case& c : cases) {
    PageRestarts restarts(timings);
    const auto start = PageRestarts::Clock::time_point() + std::chrono::hours(1);
    for (const Step& step : c.steps) {
      const auto now = start + seconds(step.at);
      if (step.kind == Step::Back) {
        restarts.page_back(now);
      } else {
        // In the fourth case, the end at 125 s comes 10 s after the page was back at 115 s, which
        // meets the quick-repeat time, so the wait is 0.
        EXPECT_EQ(restarts.page_ended(now).count(), step.wait.count())
            << c.name << ": the end at " << step.at << " s";
      }
    }
  }
}

}  // namespace
}  // namespace kavro
