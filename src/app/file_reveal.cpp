#include "app/file_reveal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/desktop/glib_error.h"
#include "platform/base/os_error.h"

namespace kavro {
namespace {

Status show_items(GDBusConnection* bus, const std::filesystem::path& file, int limit_ms) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) return fail(take_error(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

Status open_directory(GDBusConnection* bus, const std::filesystem::path& file, int limit_ms) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  GError* error = nullptr;
  GUnixFDList* fds = g_unix_fd_list_new();
  const int index = g_unix_fd_list_append(fds, fd, &error);
  ::close(fd);
  if (index < 0) {
    g_object_unref(fds);
    return fail(take_error(error));
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      "OpenDirectory", g_variant_new("(sha{sv})", "", index, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms,
      fds, nullptr, nullptr, &error);
  g_object_unref(fds);
  if (reply == nullptr) return fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status show_file_in_folder(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: " + take_error(error));
  const int limit_ms = static_cast<int>(limit.count());
  auto shown = show_items(bus, file, limit_ms);
  if (!shown) {
    auto opened = open_directory(bus, file, limit_ms);
    if (opened) shown = {};
    else shown = fail(fmt::format("file manager: {}; portal: {}", shown.error(), opened.error()));
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace kavro
