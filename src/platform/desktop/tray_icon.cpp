#include "platform/desktop/tray_icon.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/indicator_library.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/os_error.h"
#include "platform/base/private_folder.h"

namespace kavro {
namespace {

// FNV-1a over the size and the pixels: a picture's file name.
std::uint64_t picture_hash(const RgbaImage& image) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  for (int v : {image.width, image.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(v >> shift));
  }
  for (std::uint8_t byte : image.pixels) mix(byte);
  return hash;
}

}  // namespace

// --- the picture folder ----------------------------------------------------

IconThemeFolder::IconThemeFolder(std::filesystem::path path, std::string prefix, int lock_fd)
    : path_(std::move(path)), prefix_(std::move(prefix)), lock_fd_(lock_fd) {}

IconThemeFolder::IconThemeFolder(IconThemeFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      prefix_(std::move(other.prefix_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

IconThemeFolder& IconThemeFolder::operator=(IconThemeFolder&& other) noexcept {
  if (this == &other) return *this;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  path_ = std::exchange(other.path_, {});
  prefix_ = std::move(other.prefix_);
  lock_fd_ = std::exchange(other.lock_fd_, -1);
  return *this;
}

IconThemeFolder::~IconThemeFolder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::vector<std::filesystem::path> IconThemeFolder::default_parents() {
  std::vector<std::filesystem::path> parents;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    parents.emplace_back(runtime);
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    parents.emplace_back(cache);
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    parents.push_back(std::filesystem::path(home) / ".cache");
  // Last, the system's temporary folder, which is always there: a session
  // without a runtime folder, a cache folder or a home still has a tray.
  if (const char* temp = std::getenv("TMPDIR"); temp != nullptr && temp[0] == '/') parents.emplace_back(temp);
  else parents.emplace_back("/tmp");
  return parents;
}

namespace {

// A lock on the folder (through a descriptor of it) that tells it is in
// use; -1 when it cannot be had.
int lock_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<IconThemeFolder> IconThemeFolder::create(const std::filesystem::path& parent, std::string_view prefix) {
  if (parent.empty() || !parent.is_absolute()) return fail("no folder for the tray pictures");
  if (g_mkdir_with_parents(parent.c_str(), 0700) != 0) {
    return fail("the folder " + parent.string() + " cannot be made: " + os_error_text(errno));
  }
  // Another account's folder (a runtime folder kept after su, say) is not
  // this user's to put files in, even where it can be written.  Only the
  // shared temporary folder is the system's own, and sticky: there nobody
  // else can take away or rename the private folder made in it.
  if (struct stat info{}; ::stat(parent.c_str(), &info) == 0 && info.st_uid != ::geteuid() &&
                          !(info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0))
    return fail(
        fmt::format("the folder {} belongs to another account ({})", parent.string(), account_text(info.st_uid)));
  for (int tries = 0; tries < 3; ++tries) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp makes a new folder of mode 0700 under a name nobody could
    // have chosen in advance.
    if (mkdtemp(pattern.data()) == nullptr) {
      return fail("no private folder for the tray pictures in " + parent.string() + ": " + os_error_text(errno));
    }
    // Locked at once; a clean-up of another instance that came between
    // the two may have taken the empty folder, which is then made anew.
    const int fd = lock_folder(pattern);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
      return IconThemeFolder(pattern, std::string(prefix), fd);
    if (fd >= 0) ::close(fd);
  }
  return fail("no private folder for the tray pictures in " + parent.string() + ": it was taken away as it was made");
}

Result<IconThemeFolder> IconThemeFolder::create_in_first(const std::vector<std::filesystem::path>& parents,
                                                         std::string_view prefix) {
  std::string why;
  for (const auto& parent : parents) {
    auto made = create(parent, prefix);
    if (made) return made;
    why += (why.empty() ? "" : "; ") + made.error();
  }
  return fail(why.empty() ? std::string("no folder for the tray pictures") : why);
}

namespace {

bool mkdtemp_suffix(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Whether the folder holds only what add() writes: "<prefix>-<16 hex>"
// with ".png" or ".part", regular files.
bool holds_only_pictures(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::string name = it->path().filename().string();
    const std::size_t stem = prefix.size() + 1 + 16;
    const std::string_view rest = std::string_view(name).substr(std::min(stem, name.size()));
    const bool shaped = name.size() > stem && name.compare(0, prefix.size(), prefix) == 0 &&
                        name[prefix.size()] == '-' &&
                        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()) + 1,
                                    name.begin() + static_cast<std::ptrdiff_t>(stem),
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
                        (rest == ".png" || rest == ".part");
    if (!shaped || !it->is_regular_file(ec) || it->is_symlink(ec)) return false;
  }
  return !ec;
}

}  // namespace

int IconThemeFolder::remove_stale(const std::filesystem::path& parent, std::string_view prefix) {
  if (parent.empty() || !parent.is_absolute()) return 0;
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] != '-' || !mkdtemp_suffix(std::string_view(name).substr(prefix.size() + 1)))
      continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A live instance holds its folder's lock (one of another session, or
    // of another home, may share the runtime folder): only a folder no
    // process holds was left by a run that ended without removing it.
    const int held = lock_folder(it->path());
    if (held < 0) continue;
    if (holds_only_pictures(it->path(), prefix)) {
      std::error_code gone;
      std::filesystem::remove_all(it->path(), gone);
      if (!gone) ++removed;
    }
    ::close(held);
  }
  return removed;
}

Result<std::string> IconThemeFolder::add(const RgbaImage& image) {
  if (path_.empty()) return fail("the tray picture folder is gone");
  if (!image.valid()) return fail("the picture's size does not match its pixels");
  const std::string name = fmt::format("{}-{:016x}", prefix_, picture_hash(image));
  const auto file = path_ / (name + ".png");
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return name;
  // Written whole under a temporary name first: the tray host may read the
  // folder at any time.
  const auto part = path_ / (name + ".part");
  if (auto written = write_png(part, image); !written) {
    std::filesystem::remove(part, ec);
    return fail(written.error());
  }
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return fail("the tray picture cannot be stored: " + ec.message());
  }
  return name;
}

void IconThemeFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

// --- the check item --------------------------------------------------------

TrayCheckItem::TrayCheckItem(std::string id, std::string text, bool checked)
    : id_(std::move(id)), text_(std::move(text)) {
  item_ = gtk_check_menu_item_new_with_label(text_.c_str());
  g_object_ref_sink(item_);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), checked);
  gtk_widget_show(item_);
}

TrayCheckItem::~TrayCheckItem() {
  if (item_ != nullptr) g_object_unref(item_);
}

bool TrayCheckItem::checked() const { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_)); }

void TrayCheckItem::set_checked(bool checked) { gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), checked); }

// --- the icon --------------------------------------------------------------

TrayIcon::TrayIcon(App& app, TrayIconConfig config, IconThemeFolder theme)
    : app_(app), config_(std::move(config)), theme_(std::move(theme)), theme_path_(theme_.path()) {}

Result<std::shared_ptr<TrayIcon>> TrayIcon::create(App& app, TrayIconConfig config) {
  KAVRO_MAIN_THREAD_ONLY(app);
  const auto& lib = indicator_library();
  if (!lib) return fail(lib.error());
  auto theme = config.theme_parent.empty()
                   ? IconThemeFolder::create_in_first(IconThemeFolder::default_parents(), config.indicator_id)
                   : IconThemeFolder::create(config.theme_parent, config.indicator_id);
  if (!theme) return fail(theme.error());

  std::shared_ptr<TrayIcon> icon(new TrayIcon(app, std::move(config), std::move(*theme)));
  TrayIcon& self = *icon;
  if (self.config_.icon) {
    // A picture that cannot be written leaves the icon without one.
    if (auto name = self.theme_.add(*self.config_.icon)) self.icon_name_ = *name;
  }

  self.menu_ = gtk_menu_new();
  g_object_ref_sink(self.menu_);
  for (const auto& entry : self.config_.menu) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.separator()) g_signal_connect(item, "activate", G_CALLBACK(&TrayIcon::on_item_activate), &self);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(self.menu_), item);
    self.items_.push_back(item);
  }

  // With no tray host the library shows an icon of its own and first looks
  // for the theme folder in the default icon theme's search path; when the
  // folder is not there, that search reads on past the end of the list
  // until it meets a word that is not zero.  With the folder already in the
  // list, the search stops at it.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_for_screen(screen), self.theme_.path().c_str());
  }
  self.indicator_ = self.make_indicator();
  if (self.indicator_ == nullptr) return fail(lib->file + " could not create the tray icon");

  self.host_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                      reinterpret_cast<GBusNameAppearedCallback>(&TrayIcon::on_host_appeared),
                                      reinterpret_cast<GBusNameVanishedCallback>(&TrayIcon::on_host_vanished), &self,
                                      nullptr);
  return icon;
}

IndicatorHandle* TrayIcon::make_indicator() {
  const auto& lib = indicator_library();
  IndicatorHandle* indicator = lib->create(config_.indicator_id.c_str(), icon_name_.c_str(),
                                           IndicatorLibrary::kCategoryApplicationStatus);
  if (indicator == nullptr) return nullptr;
  lib->set_icon_theme_path(indicator, theme_.path().c_str());
  lib->set_menu(indicator, GTK_MENU(menu_));
  lib->set_status(indicator, IndicatorLibrary::kStatusActive);
  return indicator;
}

TrayIcon::~TrayIcon() {
  cancel_registration_check();
  if (host_watch_ != 0) g_bus_unwatch_name(host_watch_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
  theme_.remove();
}

Status TrayIcon::set_icon(const RgbaImage& image) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  auto name = theme_.add(image);
  if (!name) return fail(name.error());
  if (*name == icon_name_) return {};
  icon_name_ = *name;
  indicator_library()->set_icon(indicator_, icon_name_.c_str(), config_.tooltip.c_str());
  return {};
}

void TrayIcon::on_host_change(std::function<void(bool present)> handler) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  host_handler_ = std::move(handler);
}

void TrayIcon::remove_files() {
  // theme_ belongs to the main thread: only the path kept apart is read.
  if (files_removed_.exchange(true)) return;
  std::error_code ec;
  std::filesystem::remove_all(theme_path_, ec);
}

void TrayIcon::on_item_activate(GtkWidget* item, void* data) {
  auto* self = static_cast<TrayIcon*>(data);
  for (std::size_t i = 0; i < self->items_.size(); ++i) {
    if (self->items_[i] == item) {
      if (self->config_.on_menu) self->config_.on_menu(self->config_.menu[i].id);
      return;
    }
  }
}

void TrayIcon::on_host_appeared(void*, const char*, const char*, void* data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->host_seen(true);
  // The indicator registers on its own once it sees the host; whether it
  // did is read from the host's list a little later.
  self->registration_tries_ = 1;
  self->own_registrations_ = false;
  self->schedule_registration_check();
}

void TrayIcon::on_host_vanished(void*, const char*, void* data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->cancel_registration_check();
  self->host_seen(false);
}

void TrayIcon::host_seen(bool present) {
  if (host_present_.exchange(present) == present) return;
  if (host_handler_) host_handler_(present);
}

// --- registration with the tray host ---------------------------------------
//
// The indicator library registers its item with the host by itself, but it
// can miss: when it looks for the host before its own bus connection is
// ready, it goes on without an item and says nothing.  The host's list of
// items tells: the item is there under this process's bus name.

namespace {

constexpr guint kRegistrationCheckSeconds = 3;
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Whether the host's list names an item of the connection `unique_name`
// (hosts list an item as its bus name followed by its object path).
bool lists_item_of(GVariant* items, const char* unique_name) {
  const std::string_view own = unique_name != nullptr ? unique_name : "";
  if (own.empty()) return false;
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  const gchar* entry = nullptr;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    std::string_view listed(entry);
    if (listed.starts_with(own) && (listed.size() == own.size() || listed[own.size()] == '/')) return true;
  }
  return false;
}

}  // namespace

void TrayIcon::on_registration_change(std::function<void(bool registered)> handler) {
  KAVRO_MAIN_THREAD_ONLY(app_);
  registration_handler_ = std::move(handler);
}

void TrayIcon::schedule_registration_check() {
  cancel_registration_check();
  check_source_ = g_timeout_add_seconds(kRegistrationCheckSeconds,
                                        reinterpret_cast<GSourceFunc>(&TrayIcon::on_check_due), this);
}

void TrayIcon::cancel_registration_check() {
  if (check_source_ != 0) g_source_remove(check_source_);
  check_source_ = 0;
  if (check_cancel_ != nullptr) {
    g_cancellable_cancel(G_CANCELLABLE(check_cancel_));
    g_object_unref(check_cancel_);
    check_cancel_ = nullptr;
  }
}

int TrayIcon::on_check_due(void* data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->check_source_ = 0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return G_SOURCE_REMOVE;
  GCancellable* cancel = g_cancellable_new();
  self->check_cancel_ = cancel;
  g_dbus_connection_call(bus, kStatusNotifierWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kStatusNotifierWatcher, "RegisteredStatusNotifierItems"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
                         reinterpret_cast<GAsyncReadyCallback>(&TrayIcon::on_items_read), self);
  g_object_unref(bus);
  return G_SOURCE_REMOVE;
}

void TrayIcon::on_items_read(void* connection, void* result, void* data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), G_ASYNC_RESULT(result), &error);
  if (reply == nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // Cancelled: the icon may be gone.  A host that cannot say is taken at
    // its word that the item is shown.
    if (!cancelled) static_cast<TrayIcon*>(data)->items_read(true);
    return;
  }
  GVariant* items = nullptr;
  g_variant_get(reply, "(v)", &items);
  bool listed = true;
  if (g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY)) {
    listed = lists_item_of(items, g_dbus_connection_get_unique_name(G_DBUS_CONNECTION(connection)));
  }
  g_variant_unref(items);
  g_variant_unref(reply);
  static_cast<TrayIcon*>(data)->items_read(listed);
}

void TrayIcon::items_read(bool listed) {
  if (check_cancel_ != nullptr) {
    g_object_unref(check_cancel_);
    check_cancel_ = nullptr;
  }
  if (listed || !host_present_.load()) return registration_seen(true);
  // An indicator that never reached the host sent nothing: its try is not
  // counted, and the tries from here on are this program's own calls.
  if (!own_registrations_ && !indicator_connected()) registration_tries_ = 0;
  if (registration_tries_ >= kRegistrationTries) return registration_seen(false);
  ++registration_tries_;
  log::info(log::target::desktop, "tray: the tray item is not registered with the tray host; trying again ({} of {})",
            registration_tries_, kRegistrationTries);
  register_again();
  schedule_registration_check();
}

bool TrayIcon::indicator_connected() const {
  gboolean connected = FALSE;
  g_object_get(G_OBJECT(indicator_), "connected", &connected, nullptr);
  return connected != FALSE;
}

// The item stays the same object: a second indicator of the same id could
// not export its item while the first one lives, and a first one that
// missed the host never goes away (the library keeps a reference to it).
void TrayIcon::register_again() {
  if (indicator_connected()) {
    // The indicator talks to the host: setting its menu makes it send its
    // registration again, and it keeps its own state right on the answer.
    indicator_library()->set_menu(indicator_, GTK_MENU(menu_));
    return;
  }
  // The indicator missed the host (it looked before its bus connection was
  // ready) and will not look again, but its item is on the bus: ask the host
  // to list it.  The connection is the process's session bus, the one the
  // item is exported on, so the host files it under this process.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  own_registrations_ = true;
  const std::string path = indicator_item_path(config_.indicator_id);
  g_dbus_connection_call(bus, kStatusNotifierWatcher, kWatcherPath, kStatusNotifierWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", path.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

void TrayIcon::registration_seen(bool registered) {
  if (item_registered_.exchange(registered) == registered) return;
  if (registration_handler_) registration_handler_(registered);
}

// --- monitors --------------------------------------------------------------

std::vector<MonitorArea> list_monitors() {
  std::vector<MonitorArea> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale});
  }
  return monitors;
}

}  // namespace kavro
