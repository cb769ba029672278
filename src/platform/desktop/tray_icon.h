#pragma once
// The tray icon: an indicator item (libayatana-appindicator3, loaded at run
// time) with its picture and its menu.  The indicator takes its picture by
// icon name from a theme folder, so each picture is written as a PNG into a
// private folder of the process.  It opens its menu on any click and
// reports no clicks, and it shows no tooltip.
//
// Main thread only, except host_present().
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/desktop/rgba_image.h"

typedef struct _GtkWidget GtkWidget;

namespace kavro {

class App;
struct IndicatorHandle;

// A folder that only this user can enter (mode 0700, made with mkdtemp),
// holding the pictures of the tray icon as PNG files.  While it lives, the
// process holds a lock on it, which tells a live instance's folder from
// one a killed run left.
class IconThemeFolder {
 public:
  // Where the folder may go, in order: the user's runtime folder
  // ($XDG_RUNTIME_DIR, when absolute), then the user's cache folder
  // ($XDG_CACHE_HOME when absolute, else ~/.cache), then the system's
  // temporary folder ($TMPDIR when absolute, else /tmp).
  static std::vector<std::filesystem::path> default_parents();
  // A new folder "<prefix>-XXXXXX" under parent (made 0700 when missing).
  // The parent must be this user's own, or the system's sticky shared
  // folder (root's, like /tmp).
  static Result<IconThemeFolder> create(const std::filesystem::path& parent, std::string_view prefix);
  // The same under the first of parents that can be used (one that cannot
  // be written, say after su, or that is another account's, is passed
  // over); the error names why each could not.
  static Result<IconThemeFolder> create_in_first(const std::vector<std::filesystem::path>& parents,
                                                 std::string_view prefix);
  // Deletes the folders "<prefix>-XXXXXX" under parent that earlier runs
  // left when they were killed: this user's own folders holding nothing but
  // pictures of this class, which no live process holds.  How many it
  // removed.
  static int remove_stale(const std::filesystem::path& parent, std::string_view prefix);

  IconThemeFolder(IconThemeFolder&& other) noexcept;
  IconThemeFolder& operator=(IconThemeFolder&& other) noexcept;
  IconThemeFolder(const IconThemeFolder&) = delete;
  IconThemeFolder& operator=(const IconThemeFolder&) = delete;
  ~IconThemeFolder();  // the folder stays until remove(); its lock goes

  const std::filesystem::path& path() const { return path_; }
  // Writes the picture (once per distinct picture) and answers its icon
  // name: the prefix and a hash of the pixels.
  Result<std::string> add(const RgbaImage& image);
  // Deletes the folder with its pictures.
  void remove();

 private:
  IconThemeFolder(std::filesystem::path path, std::string prefix, int lock_fd);
  std::filesystem::path path_;
  std::string prefix_;
  int lock_fd_ = -1;  // the folder, locked while it is in use
};

// A check item of a tray menu, kept as a managed value so that other code
// can set its check mark; it need not be placed in a menu.
class TrayCheckItem {
 public:
  TrayCheckItem(std::string id, std::string text, bool checked);
  ~TrayCheckItem();
  TrayCheckItem(const TrayCheckItem&) = delete;
  TrayCheckItem& operator=(const TrayCheckItem&) = delete;

  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  bool checked() const;
  void set_checked(bool checked);

 private:
  std::string id_;
  std::string text_;
  GtkWidget* item_ = nullptr;
};

// An entry of the tray menu; an empty id and text make a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool separator() const { return id.empty() && text.empty(); }
};

// A click or pointer event on the icon, where the tray reports them.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  // The icon's rectangle as the tray gave it.
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayIconConfig {
  std::string id;            // the application's name for the icon
  std::string indicator_id;  // the name the desktop's tray sees
  std::optional<RgbaImage> icon;
  std::string tooltip;  // kept; the indicator shows none
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;  // where the tray tells left clicks apart
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayEvent&)> on_click;  // never called by the indicator
  // Where the private picture folder is made; empty: the first of
  // IconThemeFolder::default_parents() that can be used.
  std::filesystem::path theme_parent;
};

class TrayIcon {
 public:
  // Fails when no indicator library can be loaded or the picture folder
  // cannot be made.  A picture that cannot be written leaves the icon
  // without one.
  static Result<std::shared_ptr<TrayIcon>> create(App& app, TrayIconConfig config);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return config_.id; }
  const std::string& tooltip() const { return config_.tooltip; }
  // Shows another picture; on failure the icon keeps the one it has.
  Status set_icon(const RgbaImage& image);
  const std::string& icon_name() const { return icon_name_; }
  const std::filesystem::path& theme_dir() const { return theme_.path(); }

  // Whether a tray host (a StatusNotifierWatcher) owns its name on the
  // session bus, as last seen; true until the bus has said otherwise.  Any
  // thread.
  bool host_present() const { return host_present_.load(); }
  // Called on the main thread whenever host_present() changes.
  void on_host_change(std::function<void(bool present)> handler);

  // Whether the item is known to the running tray host: false once the
  // host's list of items (RegisteredStatusNotifierItems) has left it out
  // after every try; true until then.  While a host runs, the list is read
  // a few seconds after the host is seen, and an item missing from it is
  // registered again, up to kRegistrationTries times in all.  Any thread.
  bool item_registered() const { return item_registered_.load(); }
  // Called on the main thread whenever item_registered() changes.
  void on_registration_change(std::function<void(bool registered)> handler);
  static constexpr int kRegistrationTries = 3;

  // Deletes the picture folder (at exit; also when the icon goes).  Any
  // thread: the exit may run beside the main loop, which may still write a
  // picture; a folder left that way holds no lock once the process has
  // ended, and the next start removes it.
  void remove_files();

 private:
  TrayIcon(App& app, TrayIconConfig config, IconThemeFolder theme);
  static void on_item_activate(GtkWidget* item, void* self);
  static void on_host_appeared(void* connection, const char* name, const char* owner, void* self);
  static void on_host_vanished(void* connection, const char* name, void* self);
  void host_seen(bool present);
  // The indicator object, made and set up with the current picture.
  IndicatorHandle* make_indicator();
  void schedule_registration_check();
  void cancel_registration_check();
  static int on_check_due(void* self);
  static void on_items_read(void* connection, void* result, void* self);
  void items_read(bool listed);
  void register_again();
  bool indicator_connected() const;
  void registration_seen(bool registered);

  App& app_;
  TrayIconConfig config_;
  IconThemeFolder theme_;
  // The picture folder's path, kept for remove_files.
  const std::filesystem::path theme_path_;
  std::atomic<bool> files_removed_{false};
  std::string icon_name_;
  IndicatorHandle* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> items_;  // entry i of config_.menu
  unsigned host_watch_ = 0;
  std::atomic<bool> host_present_{true};
  std::function<void(bool)> host_handler_;
  std::atomic<bool> item_registered_{true};
  std::function<void(bool)> registration_handler_;
  int registration_tries_ = 0;      // registrations since the host was seen
  bool own_registrations_ = false;  // registered by this program's own calls
  unsigned check_source_ = 0;
  void* check_cancel_ = nullptr;  // the GCancellable of the list's read
};

// The name the tray hosts of the desktop own on the session bus.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

// A monitor's whole area in physical pixels and its scale factor.
struct MonitorArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};
// The monitors of the default display, in the toolkit's order (main
// thread); empty when there is no display.
std::vector<MonitorArea> list_monitors();

}  // namespace kavro
