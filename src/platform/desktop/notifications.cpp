/*
 * Sends desktop notifications from a worker thread that runs its own GLib main context. send
 * checks the text, reserves a slot in the atomic waiting_ count, starts the worker once under
 * start_mutex_, and posts a heap Request into that context. There start connects to the session
 * bus if needed, asks GetCapabilities once, then calls Notify, each call bounded by what is left
 * of the request's deadline. Every request ends in finish, which runs done and gives its slot
 * back. The destructor posts stop, which cancels calls in flight and quits the loop once the count
 * reaches zero, then joins the thread.
 */
#include "platform/desktop/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/desktop/glib_error.h"

namespace kavro {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// D-Bus strings must be UTF-8, so bad text is refused before anything is queued.
bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The beginnings of the failure texts made here, which the sentences below
// are chosen by (GLib's own messages may be translated).
constexpr std::string_view kNoBus = "no session bus: ";
constexpr std::string_view kTimedOut = "no answer from the notification server in time: ";
constexpr std::string_view kTooMany = "too many notifications are waiting for the server";

// A call's failure: a time-out in our own words, anything else as GLib
// gives it (a server's error carries its D-Bus name).
std::string call_failure(GError* error) {
  // Checked before take_error, which frees the error.
  const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  std::string text = take_error(error);
  return timed_out ? std::string(kTimedOut) + text : text;
}

}  // namespace

// The worker thread runs a main loop of its own; every bus step is an
// asynchronous call whose answer comes back to that loop.
struct Notifier::Worker {
  // Allocated in send and deleted only by finish; it travels as the user data of each asynchronous
  // call.
  struct Request {
    Worker* worker = nullptr;
    std::string title, body;
    Done done;
    gint64 deadline = 0;  // monotonic microseconds
  };

  Notifier& owner;
  // Made on the constructing thread; run pushes the context as thread default on the worker, so
  // asynchronous calls started there answer into this loop.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GCancellable* cancellable = g_cancellable_new();
  std::thread thread;
  // Worker thread only.
  GDBusConnection* bus = nullptr;
  // Empty until a GetCapabilities answer arrives; a failed answer leaves it empty, so the next
  // request asks again.
  std::optional<bool> body_markup;  // asked once per server
  // Set only by stop; from then on start ends each request with an error.
  bool stopping = false;

  explicit Worker(Notifier& n) : owner(n) {}

  ~Worker() {
    if (bus != nullptr) g_object_unref(bus);
    g_object_unref(cancellable);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void run() {
    // As thread default, the GDBus calls made on this thread deliver their callbacks to this
    // context rather than the global one.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }

  // Runs fn on the worker thread.
  template <class Fn>
  void invoke(Fn fn) {
    // A heap copy owned by GLib: the destroy notify deletes it after the call has run.
    auto* heap = new Fn(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Fn*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Fn*>(data); });
  }

  int remaining_ms(const Request& request) const {
    // Whole milliseconds left, clamped to at least 1 so an overdue request still gets a limit of
    // its own; e.g. 2.5 ms left gives 2, 3 ms overdue gives 1.
    gint64 left = (request.deadline - g_get_monotonic_time()) / 1000;
    return static_cast<int>(std::clamp<gint64>(left, 1, G_MAXINT));
  }

  void start(Request* request) {
    if (stopping) return finish(request, fail("the notifier has ended"));
    // The bus connection is made once, here: asynchronous connecting would
    // run on a thread of GLib's pool per waiting call.
    if (bus == nullptr || g_dbus_connection_is_closed(bus)) {
      // A closed connection is dropped and a new one made for this request.
      if (bus != nullptr) g_object_unref(bus);
      GError* error = nullptr;
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
      if (bus == nullptr) return finish(request, fail(std::string(kNoBus) + take_error(error)));
    }
    // Capabilities already known: straight to Notify.
    if (body_markup) return notify(request);
    // GetCapabilities and Notify both draw on the same deadline, so the two calls together stay
    // within timeout_.
    g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, remaining_ms(*request), cancellable, &Worker::on_capabilities,
                           request);
  }

  void finish(Request* request, Status outcome) {
    // The request is freed before done runs, so done never sees it.
    Done done = std::move(request->done);
    delete request;
    if (done) done(std::move(outcome));
    // Counted down last: the notifier waits for it to reach 0 to end.
    if (--owner.waiting_ == 0 && stopping) g_main_loop_quit(loop);
  }

  void stop() {
    stopping = true;
    // Cancelling makes each call in flight answer with an error, which ends its request through
    // finish.
    g_cancellable_cancel(cancellable);
    // Calls still queued end when they come to start.
    if (owner.waiting_ == 0) g_main_loop_quit(loop);
  }

  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    Worker& self = *request->worker;
    // A failed GetCapabilities is not fatal: body_markup stays unknown and Notify is tried anyway,
    // with escaped text.
    GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (caps != nullptr) {
      bool found = false;
      GVariantIter* iter = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(caps, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &cap)) found = found || g_strcmp0(cap, "body-markup") == 0;
      g_variant_iter_free(iter);
      g_variant_unref(caps);
      self.body_markup = found;
    }
    self.notify(request);
  }

  void notify(Request* request) {
    // A server that did not say reads no markup, but escaping is what keeps
    // the text unchanged on one that does.
    const std::string body = body_markup.value_or(true) ? escape_markup(request->body) : request->body;
    // Empty actions and hints; the builders are consumed by g_variant_new.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Notify's arguments: app name, replaces-id 0 for a new notification, no icon, summary, body,
    // actions, hints, and expire time -1 for the server's default.
    GVariant* args = g_variant_new("(susssasa{sv}i)", owner.app_name_.c_str(), 0u, "", request->title.c_str(),
                                   body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, remaining_ms(*request), cancellable, &Worker::on_notified,
                           request);
  }

  static void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
      // call_failure puts kTimedOut in front of a time-out so notification_failure_sentence can
      // tell it apart.
      return request->worker->finish(request, fail(call_failure(error)));
    }
    g_variant_unref(reply);
    // The notification id in the reply is not used.
    request->worker->finish(request, {});
  }
};

Notifier::Notifier(std::string app_name, std::chrono::milliseconds timeout, std::size_t most_waiting)
    : app_name_(std::move(app_name)), timeout_(timeout), most_waiting_(most_waiting) {}

Notifier::~Notifier() {
  // No worker means send never started one: nothing to stop.
  if (!worker_) return;
  // stop must run on the worker thread, where the loop and the requests live; join then waits
  // until the loop has quit, which happens only once every waiting request has finished.
  worker_->invoke([worker = worker_.get()] { worker->stop(); });
  worker_->thread.join();
}

std::string Notifier::escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // e.g. "a<b & c" becomes "a&lt;b &amp; c"; every other byte is kept as it is.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void Notifier::send(std::string title, std::string body, Done done) {
  // A null done is replaced so that every path below can call it.
  if (!done) done = [](Status) {};
  if (!valid_utf8(title) || !valid_utf8(body)) return done(fail("notification text is not valid UTF-8"));
  // fetch_add reserves the slot before the check, so concurrent senders cannot pass the limit
  // together; with most_waiting 32 the send that sees 32 is refused and gives its slot back.
  if (waiting_.fetch_add(1) >= most_waiting_) {
    --waiting_;
    return done(fail(std::string(kTooMany)));
  }
  Worker* worker = nullptr;
  std::string not_started;
  {
    // Only starting the worker is locked; once made, worker_ does not change again until the
    // destructor.
    std::lock_guard lock(start_mutex_);
    if (!worker_) {
      auto made = std::make_unique<Worker>(*this);
      try {
        // std::thread throws system_error when no thread can be made; worker_ stays empty and a
        // later send tries again.
        made->thread = std::thread([w = made.get()] { w->run(); });
        worker_ = std::move(made);
      } catch (const std::system_error& e) {
        not_started = e.what();
      }
    }
    worker = worker_.get();
  }
  if (worker == nullptr) {
    --waiting_;
    // The reserved slot is given back before done runs.
    return done(fail("no worker thread for notifications: " + not_started));
  }
  auto* request = new Worker::Request{worker, std::move(title), std::move(body), std::move(done),
                                      g_get_monotonic_time() + std::chrono::microseconds(timeout_).count()};
  worker->invoke([worker, request] { worker->start(request); });
}

// Matches D-Bus error names inside the text and the prefixes made above, in this order; e.g. "no
// answer from the notification server in time: ..." gives the time-out sentence, and text with no
// known mark gives the last, general one.
std::string notification_failure_sentence(std::string_view detail) {
  const auto has = [detail](std::string_view part) { return detail.find(part) != std::string_view::npos; };
  if (has("org.freedesktop.DBus.Error.ServiceUnknown") || has("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return "No notification service is running on this desktop.";
  if (detail.starts_with(kNoBus)) return "There is no desktop session to show notifications in.";
  if (detail.starts_with(kTimedOut) || has("org.freedesktop.DBus.Error.NoReply"))
    return "The notification service did not answer in time.";
  if (detail.starts_with(kTooMany)) return "Too many notifications are waiting for the desktop. Try again shortly.";
  return "The desktop could not show the notification.";
}

}  // namespace kavro
