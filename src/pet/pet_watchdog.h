#pragma once
// The watchdog of one mascot window: a thread of its own that lets the
// mouse through again when the page stops checking in while the window
// takes the mouse, so a stuck page can never block the desktop.  Each
// watchdog belongs to the window generation it was started for; it ends
// once that window is gone, and never acts on a window opened after it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "pet/pet_mouse.h"

namespace kavro::pet {

enum class WatchdogStep {
  Wait,     // nothing to do this round
  Release,  // the page is silent while the window takes the mouse
  End,      // its window is gone
};

// One round for the window of `generation` at `now`.  On Release it has
// already marked the mouse as let through, so one stall gives one Release.
WatchdogStep watchdog_round(PetMouse& mouse, std::uint64_t generation, std::uint64_t now);

struct WatchdogHooks {
  PetClock now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Lets the mouse through on the window of this generation (hands the
  // change to the main thread without waiting for it).
  std::function<void()> release;
};

inline constexpr std::chrono::milliseconds kWatchdogPeriod{1000};

// Sleeps a period, runs a round, and again, until the round says End.
// Logs the warning of each Release.
void run_watchdog(std::shared_ptr<PetMouse> mouse, std::uint64_t generation, const WatchdogHooks& hooks);

// Sleeps the whole time, resuming after signals.
void sleep_whole(std::chrono::milliseconds time);

}  // namespace kavro::pet
