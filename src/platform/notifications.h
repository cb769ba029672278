#pragma once
// Desktop notifications through org.freedesktop.Notifications on the
// session bus.  Safe to call from any thread; every call has its own short
// time-out so a server that never answers cannot hang the caller.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavro {

class Notifier {
 public:
  explicit Notifier(std::string app_name, std::chrono::milliseconds timeout = std::chrono::seconds(3));

  // Hands one notification to the desktop's server.
  Status show(std::string_view title, std::string_view body);

  // Escapes &, < and > for servers that read markup in the body.
  static std::string escape_markup(std::string_view text);

 private:
  std::string app_name_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::optional<bool> body_markup_;  // asked once per server
};

}  // namespace kavro
