#pragma once
// The one pending browser sign-in of the process: what the service issued
// at the start and gets back with every poll.  Kept in memory only, never
// written to a file or a log line.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kavro {

struct PendingBrowserLogin {
  std::string id;
  std::string secret;
};

// The slot behind one mutex, held only to copy, put or empty it.  Each
// sign-in put in gets a number of its own, so that a poll can tell whether
// the sign-in it asked about is still the pending one when its answer
// comes: a cancel or a newer start meanwhile makes its answer nobody's.
class BrowserLoginSlot {
 public:
  struct Held {
    PendingBrowserLogin login;
    std::uint64_t number = 0;
  };

  // Replaces whatever is pending.
  void put(PendingBrowserLogin login);
  std::optional<Held> copy() const;
  void clear();
  // Empties the slot when it still holds sign-in `number`; whether it did.
  bool take(std::uint64_t number);

 private:
  mutable std::mutex mutex_;
  std::optional<PendingBrowserLogin> pending_;
  std::uint64_t number_ = 0;
};

// The process-wide slot (PENDING_BROWSER_LOGIN).
BrowserLoginSlot& pending_browser_login();

}  // namespace kavro
