#include "app/connection/browser_login.h"

namespace kavro {

void BrowserLoginSlot::put(PendingBrowserLogin login) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(login);
  ++number_;
}

std::optional<BrowserLoginSlot::Held> BrowserLoginSlot::copy() const {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  return Held{*pending_, number_};
}

void BrowserLoginSlot::clear() {
  std::lock_guard lock(mutex_);
  pending_.reset();
}

bool BrowserLoginSlot::take(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (!pending_ || number_ != number) return false;
  pending_.reset();
  return true;
}

BrowserLoginSlot& pending_browser_login() {
  static BrowserLoginSlot slot;
  return slot;
}

}  // namespace kavro
