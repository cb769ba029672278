#include "platform/notifications.h"

#include <gio/gio.h>

namespace kavro {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

Notifier::Notifier(std::string app_name, std::chrono::milliseconds timeout)
    : app_name_(std::move(app_name)), timeout_(timeout) {}

std::string Notifier::escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

Status Notifier::show(std::string_view title, std::string_view body) {
  if (!valid_utf8(title) || !valid_utf8(body)) return fail("notification text is not valid UTF-8");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: " + take_error(error));
  const int timeout_ms = static_cast<int>(timeout_.count());

  bool markup;
  {
    std::lock_guard lock(mutex_);
    if (!body_markup_) {
      GVariant* caps = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                                   nullptr, nullptr);
      if (caps != nullptr) {
        bool found = false;
        GVariantIter* iter = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(caps, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &cap)) found = found || g_strcmp0(cap, "body-markup") == 0;
        g_variant_iter_free(iter);
        g_variant_unref(caps);
        body_markup_ = found;
      }
    }
    // A server that did not say reads no markup, but escaping is what keeps
    // the text unchanged on one that does.
    markup = body_markup_.value_or(true);
  }
  const std::string shown_body = markup ? escape_markup(body) : std::string(body);
  const std::string shown_title(title);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", shown_title.c_str(),
                                 shown_body.c_str(), &actions, &hints, -1);
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify", args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                                nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return fail("the notification could not be shown: " + take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace kavro
