/*
 * Checks desktop notifications against a test NotificationServer. Title and body must reach it
 * unchanged, or escaped when it reads markup. notify_if_enabled must follow the notifications
 * setting. Failures come back through the completion callback as a detail string, which
 * notification_failure_sentence turns into a sentence for the user. Captured logs show that each
 * notification and each failure is logged once.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "helpers/api_support.h"
#include "helpers/notification_server.h"
#include "platform/desktop/notifications.h"
#include "watch/notification_texts.h"
#include "watch/notify.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;

// Shows one notification and waits for the notifier's answer.
Status show_and_wait(Notifier& notifier, const std::string& title, const std::string& body) {
  std::promise<Status> answered;
  auto answer = answered.get_future();
  // The callback fires when the server answers or the notifier gives up. The promise hands that to
  // this thread, and the 10 s limit keeps a test from hanging.
  show_notification(notifier, title, body, [&answered](Status s) { answered.set_value(std::move(s)); });
  if (answer.wait_for(10s) != std::future_status::ready) return fail("no answer within 10 s");
  return answer.get();
}

class NotificationDisplay : public ::testing::Test {
 protected:
  void SetUp() override { private_session_bus(); }
  LogCapture logs;
  // The stuck-server test relies on this state starting with notifications on: its first
  // notification has to reach the server.
  std::shared_ptr<SharedState> state = make_state(nullptr, std::nullopt);
};

TEST_F(NotificationDisplay, TitleAndBodyReachTheServerUnchanged) {
  // A plain-text server gets no escaping, so the Persian text, its zero-width non-joiners and the
  // <b>&</b> tag must arrive byte for byte.
  NotificationServer server({.body_markup = false});
  Notifier notifier("kavro", 3s);
  const std::string title = "اعلان آزمایشی KAVRO";
  const std::string body = "اعلان\u200cها کار می\u200cکنند. <b>&</b>";
  ASSERT_TRUE(show_and_wait(notifier, title, body));
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, title);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(logs.matching("notification: " + title + " \u2014 " + body).size(), 1u);
}

TEST_F(NotificationDisplay, ServiceTextIsEscapedForAServerThatReadsMarkup) {
  NotificationServer server({.body_markup = true});
  Notifier notifier("kavro", 3s);
  // A refusal text from the service, shown as the body of ip_refused.
  auto text = notification_text(false, "ip_refused", Placeholder{"message", "<a href=\"x\">Renew</a> & retry"});
  ASSERT_TRUE(show_and_wait(notifier, text.title, text.body));
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "IP not registered");
  // For a markup-reading server, <, > and & become entities while double quotes stay.
  EXPECT_EQ(got[0].body, "&lt;a href=\"x\"&gt;Renew&lt;/a&gt; &amp; retry");
}

TEST_F(NotificationDisplay, NothingWhileNotificationsAreOff) {
  NotificationServer server({});
  Notifier notifier("kavro", 3s);
  DesktopNotifications display(notifier);
  // The call made while notifications are off sends and logs nothing, so exactly one notification
  // arrives.
  state->notifications.set(false);
  notify_if_enabled(display, *state, "IP not registered", "off");
  state->notifications.set(true);
  notify_if_enabled(display, *state, "IP not registered", "on");
  ASSERT_TRUE(server.wait_for(1));
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "on");
  EXPECT_TRUE(logs.matching("— off").empty());
  EXPECT_EQ(logs.matching("— on").size(), 1u);
}

TEST_F(NotificationDisplay, NoServerIsAnErrorAtOnce) {
  Notifier notifier("kavro", 3s);
  auto shown = show_and_wait(notifier, "KAVRO test notification", "Notifications are working.");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("ServiceUnknown"), std::string::npos) << shown.error();
  EXPECT_EQ(notification_failure_sentence(shown.error()), "No notification service is running on this desktop.");
  // One warning, naming the cause once.
  const auto warnings = logs.matching("notification could not be shown: ");
  ASSERT_EQ(warnings.size(), 1u);
  // Equal first and last positions mean the phrase appears only once in the warning.
  EXPECT_EQ(warnings[0].find("could not be shown"), warnings[0].rfind("could not be shown")) << warnings[0];
}

TEST_F(NotificationDisplay, StuckServerEndsInItsOwnTimeOutWithoutHoldingTheState) {
  NotificationServer server({.stuck = true});
  Notifier notifier("kavro", 300ms);
  DesktopNotifications display(notifier);
  std::promise<Status> answered;
  auto answer = answered.get_future();

  // notify_if_enabled comes back at once; the answer waits for the server.
  notify_if_enabled(display, *state, "IP not registered", "first");
  show_notification(display, "IP not registered", "second",
                    [&answered](Status s) { answered.set_value(std::move(s)); });
  ASSERT_TRUE(server.wait_for(2));
  // Meanwhile every field the notification code reads is free.
  state->notifications.set(false);
  state->ui_lang.set("fa");
  state->exit_hubs.set({});
  EXPECT_EQ(notification_text(*state, "test").body, "اعلان\u200cها کار می\u200cکنند.");

  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto shown = answer.get();
  ASSERT_FALSE(shown);
  EXPECT_EQ(notification_failure_sentence(shown.error()), "The notification service did not answer in time.")
      << shown.error();
  // Both calls end in their time-out, each logged once.
  for (int i = 0; i < 500 && logs.matching("notification could not be shown: ").size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.matching("notification could not be shown: ").size(), 2u);
}

// The user reads a sentence; the bus's words (the detail) go to the log.
TEST(NotificationFailureSentence, EachKnownCauseHasItsSentenceAndNoneShowsTheBusText) {
  // ServiceUnknown and NameHasNoOwner both mean no service. A time-out is known by its English
  // prefix even when a localised message follows, and NoReply counts as one too. Anything else,
  // even an empty detail, gets the generic sentence.
  const struct {
    std::string detail, sentence;
  } cases[] = {
      {"GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not "
       "provided by any .service files",
       "No notification service is running on this desktop."},
      {"GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Name has no owner",
       "No notification service is running on this desktop."},
      {"no session bus: Cannot autolaunch D-Bus without X11 $DISPLAY",
       "There is no desktop session to show notifications in."},
      {"no answer from the notification server in time: Zeitüberschreitung",
       "The notification service did not answer in time."},
      {"GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient disconnected",
       "The notification service did not answer in time."},
      {"too many notifications are waiting for the server",
       "Too many notifications are waiting for the desktop. Try again shortly."},
      {"GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: refused",
       "The desktop could not show the notification."},
      {"", "The desktop could not show the notification."},
  };
  for (const auto& c : cases) {
    const std::string sentence = notification_failure_sentence(c.detail);
    EXPECT_EQ(sentence, c.sentence) << c.detail;
    EXPECT_EQ(sentence.find("GDBus"), std::string::npos);
    EXPECT_EQ(sentence.find("org.freedesktop"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro::testing
