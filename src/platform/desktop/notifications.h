#pragma once
// Desktop notifications through org.freedesktop.Notifications on the
// session bus.  One worker thread, started with the first notification,
// carries every call without blocking on any: calls run side by side, each
// with its own short time-out, so a server that never answers holds
// neither the caller nor the notifications queued after it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kavro {

class Notifier {
 public:
  using Done = std::function<void(Status)>;

  // most_waiting: how many notifications may wait for the server at once;
  // further ones are refused until some end.
  explicit Notifier(std::string app_name, std::chrono::milliseconds timeout = std::chrono::seconds(3),
                    std::size_t most_waiting = 32);
  // Ends the calls still waiting (their done gets an error) and the worker.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Hands one notification to the desktop's server; safe from any thread.
  // done runs exactly once: on the worker thread with the server's answer
  // or the time-out, or at once on the caller's thread when the text is
  // not UTF-8, too many are waiting or the worker cannot start.
  void send(std::string title, std::string body, Done done);

  // Escapes &, < and > for servers that read markup in the body.
  static std::string escape_markup(std::string_view text);

  struct Worker;

 private:
  std::string app_name_;
  std::chrono::milliseconds timeout_;
  std::size_t most_waiting_;
  std::atomic<std::size_t> waiting_{0};
  std::mutex start_mutex_;
  std::unique_ptr<Worker> worker_;  // guarded by start_mutex_ until made
};

// What a failed notification means to the user, in one sentence, from the
// failure's text that Notifier::send gave (which names the bus's own error
// and belongs in the log).
std::string notification_failure_sentence(std::string_view detail);

}  // namespace kavro
