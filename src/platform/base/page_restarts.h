#pragma once
// When a page whose web process ended is loaded again.  The first end
// loads it again at once.  An end that comes before the page loaded again
// was back, or within a short time of its being back, means the page may
// be what brings its process down: the next load waits, and each further
// such end doubles the wait up to a cap, so that a page that keeps dying
// never restarts its process in a tight loop and still comes back once
// whatever ended it has passed.
#include <chrono>
#include <optional>

namespace kavro {

struct PageRestartTimings {
  // An end within this time of the page being back counts as quick.
  std::chrono::milliseconds quick_repeat{std::chrono::seconds(10)};
  // The wait before the load that follows the first quick end; doubled at
  // each further quick end in a row, up to pause_cap.
  std::chrono::milliseconds first_pause{std::chrono::seconds(2)};
  std::chrono::milliseconds pause_cap{std::chrono::seconds(60)};
};

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageRestarts(PageRestartTimings timings = {}) : timings_(timings) {}

  // The page finished loading.  Only the first load after an end counts:
  // the time since then tells a quick end from a settled one.
  void page_back(Clock::time_point now);
  // The page's web process ended: how long to wait before loading the page
  // again (zero: at once).
  std::chrono::milliseconds page_ended(Clock::time_point now);

 private:
  PageRestartTimings timings_;
  // Whether the page was loaded again after an end and has not yet stayed
  // up for quick_repeat since.
  bool restarted_ = false;
  std::optional<Clock::time_point> back_since_;
  // Quick ends in a row, and the wait the last one was given.
  int quick_ends_ = 0;
  std::chrono::milliseconds pause_{0};
};

}  // namespace kavro
