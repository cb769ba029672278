#include "pet/pet_watchdog.h"

#include <thread>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro::pet {

WatchdogStep watchdog_round(PetMouse& mouse, std::uint64_t generation, std::uint64_t now) {
  if (mouse.window.load() != generation) return WatchdogStep::End;
  if (elapsed_ms(mouse.checkin_ms.load(), now) <= kStallMs) return WatchdogStep::Wait;
  bool taking = true;
  if (!mouse.interactive.compare_exchange_strong(taking, false)) return WatchdogStep::Wait;
  return WatchdogStep::Release;
}

void run_watchdog(std::shared_ptr<PetMouse> mouse, std::uint64_t generation, const WatchdogHooks& hooks) {
  for (;;) {
    hooks.sleep(kWatchdogPeriod);
    switch (watchdog_round(*mouse, generation, hooks.now())) {
      case WatchdogStep::End: return;
      case WatchdogStep::Release:
        log::warn(log::target::pet, "pet: the page stopped checking in, letting the mouse through");
        hooks.release();
        break;
      case WatchdogStep::Wait: break;
    }
  }
}

void sleep_whole(std::chrono::milliseconds time) {
  // sleep_for goes on sleeping for the time left when a signal cuts it short.
  std::this_thread::sleep_for(time);
}

}  // namespace kavro::pet
