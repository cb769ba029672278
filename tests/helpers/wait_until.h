#pragma once
// Polling for a condition that another thread or process brings about.
#include <chrono>
#include <thread>

namespace kavro::testing {

// Polls until `done` holds, for at most `limit`; whether it came to hold.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kavro::testing
