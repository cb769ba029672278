/*
 * Asks GLib for the system bus without blocking; once connected, it subscribes to logind's
 * PrepareForShutdown signal and then asks logind's Inhibit method for a "delay" lock on shutdown,
 * keeping the returned file descriptor open. The signal handler calls the caller's callback the
 * first time a shutdown is announced as starting. One heap-allocated ShutdownWatch carries the
 * name, reason, callback, connection and lock through every callback and is never deleted. Each
 * failure is only logged.
 */
#include "platform/desktop/shutdown_watch.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <utility>

#include "platform/desktop/glib_error.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"

namespace kavro {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Lives until the process ends, as does the lock it holds.
struct ShutdownWatch {
  std::string who;
  std::string why;
  std::function<void()> shutting_down;
  GDBusConnection* bus = nullptr;
  int lock = -1;
  // Set on the first announcement, so shutting_down runs at most once, even if logind announces a
  // shutdown again after one was called off.
  bool told = false;
};

void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
  auto* watch = static_cast<ShutdownWatch*>(data);
  gboolean starting = FALSE;
  // A signal whose parameters have another shape is ignored rather than read.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(parameters, "(b)", &starting);
  // False: a shutdown was called off; the exit, once begun, goes on.
  if (!starting || watch->told) return;
  watch->told = true;
  log::info(log::target::desktop, "session: the machine is about to shut down or restart: ending the program");
  watch->shutting_down();
}

void on_inhibit(GObject* source, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<ShutdownWatch*>(data);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  if (reply == nullptr) {
    log::info(log::target::desktop,
              "session: no shutdown lock from logind ({}); a shutdown ends the program by its signal",
              log_safe(take_error(error)));
    return;
  }
  // The reply carries an index into the received file descriptor list, not the descriptor itself;
  // -1 until read.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // Received close-on-exec: the programs the client runs do not hold it.
  if (fds != nullptr) {
    watch->lock = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);
  }
  // The lock stays -1 when no descriptor list came or the index was not in it, and logind then has
  // no lock to wait for.
  if (watch->lock < 0) {
    log::info(log::target::desktop, "session: logind gave no shutdown lock ({})",
              error != nullptr ? log_safe(take_error(error)) : std::string("no file descriptor"));
    return;
  }
  log::debug(log::target::desktop, "session: holding a shutdown lock from logind");
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<ShutdownWatch*>(data);
  GError* error = nullptr;
  watch->bus = g_bus_get_finish(result, &error);
  if (watch->bus == nullptr) {
    log::info(log::target::desktop, "session: no system bus ({}); a shutdown ends the program by its signal",
              log_safe(take_error(error)));
    return;
  }
  // Subscribed before the lock is asked for: an announcement never comes
  // to a holder that is not listening yet.
  g_dbus_connection_signal_subscribe(watch->bus, kLogindName, kLogindManager, "PrepareForShutdown", kLogindPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_shutdown, watch, nullptr);
  // NO_AUTO_START keeps the bus from starting logind for this call; a timeout of -1 uses the
  // connection's default.
  g_dbus_connection_call_with_unix_fd_list(
      watch->bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", watch->who.c_str(), watch->why.c_str(), "delay"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, on_inhibit, watch);
}

}  // namespace

void watch_shutdown(std::string who, std::string why, std::function<void()> shutting_down) {
  auto* watch = new ShutdownWatch{std::move(who), std::move(why), std::move(shutting_down)};
  // Returns at once; the rest runs in callbacks on the main context.
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_bus, watch);
}

}  // namespace kavro
