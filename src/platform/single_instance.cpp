#include "platform/single_instance.h"

#include <gio/gio.h>

#include <filesystem>

#include "platform/glib_error.h"

namespace kavro {
namespace {

constexpr const char* kInterface = "app.kavro.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='app.kavro.SingleInstance'>"
    "<method name='SecondLaunch'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// The text as valid UTF-8, each invalid byte sequence replaced by U+FFFD.
std::string bus_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

SingleInstance::SingleInstance(std::string name, SecondLaunch on_second_launch)
    : name_(std::move(name)), on_second_launch_(std::move(on_second_launch)) {
  path_ = "/" + name_;
  for (char& c : path_) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
}

SingleInstance::~SingleInstance() {
  if (bus_ != nullptr) {
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
}

void SingleInstance::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, void* self_ptr) {
  auto* self = static_cast<SingleInstance*>(self_ptr);
  if (g_strcmp0(method, "SecondLaunch") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  std::vector<std::string> args;
  const gchar* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string dir = cwd;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->on_second_launch_) self->on_second_launch_(std::move(args), std::move(dir));
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::vector<std::string>& args) {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    no_bus_reason_ = take_error(error);
    return Outcome::NoBus;
  }
  // The object is in place before the name is, so a second launch that
  // sees the name always finds someone to answer.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (info == nullptr) return fail("single instance: " + take_error(error));
  static const GDBusInterfaceVTable vtable = {&SingleInstance::on_method, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), info->interfaces[0], &vtable, this,
                                                    nullptr, &error);
  g_dbus_node_info_unref(info);
  if (registration_ == 0) return fail("single instance: " + take_error(error));

  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply == nullptr) return fail("single instance: " + take_error(error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return Outcome::Owner;

  // Someone else runs: hand over and let the caller exit.
  g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  // D-Bus strings are UTF-8: an argument or a folder named in another
  // encoding is passed with its invalid bytes replaced.
  for (const auto& a : args) g_variant_builder_add(&list, "s", bus_text(a).c_str());
  std::error_code ec;
  std::string cwd = bus_text(std::filesystem::current_path(ec).string());
  GVariant* done = g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), kInterface, "SecondLaunch",
                                               g_variant_new("(as@s)", &list, g_variant_new_string(cwd.c_str())),
                                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (done == nullptr) return fail("single instance: the running instance did not answer: " + take_error(error));
  g_variant_unref(done);
  return Outcome::HandedOver;
}

}  // namespace kavro
