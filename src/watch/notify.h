#pragma once
// Showing a notification on the desktop: always (show_notification) or
// only while the user's notifications setting is on (notify_if_enabled).
#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/base/runtime.h"

namespace kavro {

class Notifier;
class SharedState;

// Where notifications go.  deliver() never waits for the server: done runs
// once, later and possibly on another thread, with the server's answer.
class NotificationDisplay {
 public:
  using Done = std::function<void(Status)>;
  virtual ~NotificationDisplay() = default;
  virtual void deliver(std::string title, std::string body, Done done) = 0;
};

// The desktop's notification server, through the framework's notifier.
class DesktopNotifications final : public NotificationDisplay {
 public:
  explicit DesktopNotifications(Notifier& notifier) : notifier_(notifier) {}
  void deliver(std::string title, std::string body, Done done) override;

 private:
  Notifier& notifier_;
};

// Logs "notification: {title} — {body}" and hands the texts over
// unchanged; a failure is logged as a warning.  done (when given) gets
// success or the failure's text.
void show_notification(NotificationDisplay& display, std::string title, std::string body,
                       NotificationDisplay::Done done = {});
void show_notification(Notifier& notifier, std::string title, std::string body, NotificationDisplay::Done done = {});

// show_notification, awaited until the desktop has answered (or the
// display's time-out has passed): success or the failure's text.
Task<Status> show_notification_awaited(NotificationDisplay& display, std::string title, std::string body);

// show_notification while the notifications setting is on (its failure
// only logged); nothing at all, not even a log line, while it is off.  The
// setting's lock is released before the notification goes out.
void notify_if_enabled(NotificationDisplay& display, const SharedState& state, std::string title, std::string body);

}  // namespace kavro
