#include "watch/notify.h"

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "platform/desktop/notifications.h"
#include "state/shared_state.h"

namespace kavro {

namespace {}  // namespace

void DesktopNotifications::deliver(std::string title, std::string body, Done done) {
  notifier_.send(std::move(title), std::move(body), std::move(done));
}

void show_notification(NotificationDisplay& display, std::string title, std::string body,
                       NotificationDisplay::Done done) {
  log::info(log::target::alerts, "notification: {} \u2014 {}", log_safe(title), log_safe(body));
  display.deliver(std::move(title), std::move(body), [done = std::move(done)](Status shown) {
    if (!shown) log::warn(log::target::alerts, "notification could not be shown: {}", log_safe(shown.error()));
    if (done) done(std::move(shown));
  });
}

void show_notification(Notifier& notifier, std::string title, std::string body, NotificationDisplay::Done done) {
  DesktopNotifications display(notifier);
  show_notification(display, std::move(title), std::move(body), std::move(done));
}

Task<Status> show_notification_awaited(NotificationDisplay& display, std::string title, std::string body) {
  struct Pending {
    std::shared_ptr<asio::io_context> context;  // destroyed after the handler
    detail::PendingHandler<Status> handler;
  };
  auto initiate = [&display](auto handler, std::string title, std::string body) {
    auto pending = std::make_shared<Pending>();
    pending->context = detail::keep_context(asio::get_associated_executor(handler));
    pending->handler = detail::PendingHandler<Status>(std::move(handler));
    // The display answers exactly once, possibly on another thread.
    show_notification(display, std::move(title), std::move(body),
                      [pending](Status shown) { pending->handler.complete(std::move(shown)); });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      initiate, asio::use_awaitable, std::move(title), std::move(body));
}

void notify_if_enabled(NotificationDisplay& display, const SharedState& state, std::string title, std::string body) {
  if (!state.notifications.get()) return;
  show_notification(display, std::move(title), std::move(body));
}

}  // namespace kavro
