/*
 * Joins the GNOME session manager in two asynchronous steps on the main loop: getting the session
 * bus (on_session_bus), then RegisterClient (on_registered), whose returned object path is where
 * this client's signals are heard. One GnomeSession, held in `joined`, carries the callbacks and
 * the state every step shares; a failure at either step calls `absent` and stops there. Signals go
 * through end_program, which calls `ending` at most once, and EndSession leaves an answer owed.
 * leave_gnome_session must come after the exit work: it pays that answer, unregisters, and flushes
 * synchronously because the main loop no longer runs.
 */
#include "platform/desktop/gnome_session.h"

#include <gio/gio.h>

#include <utility>

#include "platform/desktop/glib_error.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"

namespace kavro {
namespace {

// The well-known bus name the manager owns; the same text as kManager, which is used as the
// interface name instead.
constexpr const char* kManagerName = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kManager = "org.gnome.SessionManager";
// The interface of the per-client object that RegisterClient returns; its signals and
// EndSessionResponse go through it.
constexpr const char* kClient = "org.gnome.SessionManager.ClientPrivate";
// Lives until the process ends.
struct GnomeSession {
  // Sent in RegisterClient as given; startup_id may be empty.
  std::string app_id;
  std::string startup_id;
  std::function<void()> ending;
  std::function<void()> absent;
  // Set once g_bus_get answers; when it stays null, client_path stays empty too, so
  // leave_gnome_session never touches it.
  GDBusConnection* bus = nullptr;
  std::string client_path;   // empty until registered
  bool told = false;         // `ending` was called
  bool answer_owed = false;  // EndSession came and waits for our answer
};

// Set by the first join_gnome_session; later calls find it set and do nothing.
GnomeSession* joined = nullptr;

// "Yes, the session may end" to a question or to the end itself.
void agree(GnomeSession& session) {
  // Without a reply callback the call expects no reply.
  g_dbus_connection_call(session.bus, kManagerName, session.client_path.c_str(), kClient, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         nullptr, nullptr);
}

// Guarded by `told`: Stop then EndSession, or either one twice, calls `ending` only the first
// time, though EndSession still marks the answer owed.
void end_program(GnomeSession& session, const char* why) {
  if (session.told) return;
  session.told = true;
  log::info(log::target::desktop, "session: {}: ending the program", why);
  session.ending();
}

// Subscribed only to ClientPrivate signals from the manager's name on this client's path; a member
// name not matched below is ignored.
void on_client_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                      gpointer data) {
  auto& session = *static_cast<GnomeSession*>(data);
  const std::string_view name(signal);
  if (name == "QueryEndSession") {
    // Nothing here holds the session's end up: the exit hands the DNS back.
    agree(session);
  } else if (name == "EndSession") {
    // Answered once the exit work is done (leave_gnome_session), also when
    // the exit had begun for another reason: the session manager waits for
    // that before the session goes on.
    session.answer_owed = true;
    end_program(session, "the desktop session is ending");
  } else if (name == "Stop") {
    // Stop leaves no answer owed: only EndSession waits for EndSessionResponse.
    end_program(session, "the desktop's session manager asks the program to stop");
  } else if (name == "CancelEndSession") {
    // Nothing to undo: QueryEndSession was answered without holding anything.
    log::debug(log::target::desktop, "session: the session's end was called off");
  }
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  auto& session = *static_cast<GnomeSession*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // No manager on the bus is the ordinary case off GNOME, so only other failures reach the log;
    // both end in `absent`.
    const bool none = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    const std::string why = take_error(error);
    if (!none)
      log::info(log::target::desktop, "session: the desktop's session manager did not take the program ({})",
                log_safe(why));
    session.absent();
    return;
  }
  // `&o` borrows the string from the reply, so it is copied into client_path before the reply is
  // released.
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  session.client_path = path;
  g_variant_unref(reply);
  // Subscribed only once the path is known; the subscription id is not kept, so nothing here
  // unsubscribes it.
  g_dbus_connection_signal_subscribe(session.bus, kManagerName, kClient, nullptr, session.client_path.c_str(),
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal, &session, nullptr);
  log::info(log::target::desktop, "session: registered with the desktop's session manager (GNOME's, as {})",
            log_safe(session.client_path));
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto& session = *static_cast<GnomeSession*>(data);
  GError* error = nullptr;
  // A new connection on success, or null with `error` set.
  session.bus = g_bus_get_finish(result, &error);
  if (session.bus == nullptr) {
    log::info(log::target::desktop, "session: no session bus ({}); no desktop session manager is asked",
              log_safe(take_error(error)));
    session.absent();
    return;
  }
  // NO_AUTO_START: where no manager runs, the bus answers with an error instead of starting one,
  // and on_registered takes that as absent.
  g_dbus_connection_call(session.bus, kManagerName, kManagerPath, kManager, "RegisterClient",
                         g_variant_new("(ss)", session.app_id.c_str(), session.startup_id.c_str()),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered,
                         &session);
}

}  // namespace

void join_gnome_session(std::string app_id, std::string startup_id, std::function<void()> ending,
                        std::function<void()> absent) {
  if (joined != nullptr) return;
  joined = new GnomeSession{std::move(app_id), std::move(startup_id), std::move(ending), std::move(absent)};
  // The same pointer is the user data of both asynchronous steps and of the signal subscription.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, joined);
}

void leave_gnome_session() {
  // An empty client_path means registration never finished or leave already ran, so a second call
  // does nothing.
  if (joined == nullptr || joined->client_path.empty()) return;
  GnomeSession& session = *joined;
  // Cleared first so that the answer goes out only once.
  if (session.answer_owed) {
    session.answer_owed = false;
    agree(session);
  }
  // Like agree, no reply is awaited: both calls only queue messages on the connection.
  g_dbus_connection_call(session.bus, kManagerName, kManagerPath, kManager, "UnregisterClient",
                         g_variant_new("(o)", session.client_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, nullptr, nullptr, nullptr);
  session.client_path.clear();
  GError* error = nullptr;
  // With the main loop stopped, this flush is what gets EndSessionResponse and UnregisterClient
  // written before the process ends; it blocks until then.
  if (!g_dbus_connection_flush_sync(session.bus, nullptr, &error))
    log::warn(log::target::desktop, "session: the last messages to the desktop's session manager were not sent ({})",
              log_safe(take_error(error)));
}

}  // namespace kavro
