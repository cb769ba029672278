#include "platform/desktop/single_instance.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop/glib_error.h"
#include "platform/base/os_error.h"
#include "platform/base/private_folder.h"
#include "platform/base/set_aside.h"

namespace kavro {
namespace {

constexpr const char* kInterface = "app.kavro.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='app.kavro.SingleInstance'>"
    "<method name='SecondLaunch'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// How long a launch that got the bus's name at once waits for the lock:
// its holder has just ended and gone from the bus, and its lock goes with
// its process a moment later; one that holds on runs in another session.
constexpr std::chrono::milliseconds kLockGrace(3000);

// What the lock file says of its holder, on its first line; only the
// holder writes it, the new word over the old, then cuts the file to the
// new word's length.  A reader between the two steps still reads the new
// word first.
constexpr std::string_view kRunning = "running\n";
constexpr std::string_view kEnding = "ending\n";

void say(int fd, std::string_view word) {
  // A word that cannot be written (a full disk) leaves the old one: a
  // launch elsewhere then takes an ending instance for a running one and
  // ends, saying so.
  if (::pwrite(fd, word.data(), word.size(), 0) == static_cast<ssize_t>(word.size()))
    (void)::ftruncate(fd, static_cast<off_t>(word.size()));
}

bool says_ending(int fd) {
  char text[16];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  return got > 0 && std::string_view(text, static_cast<std::size_t>(got)).starts_with(kEnding);
}

std::int64_t whole_seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The text as valid UTF-8, each invalid byte sequence replaced by U+FFFD.
std::string bus_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

SingleInstance::SingleInstance(std::string name, SecondLaunch on_second_launch, std::filesystem::path lock_dir,
                               std::chrono::milliseconds wait_limit, std::string bus_address, Clock clock)
    : name_(std::move(name)),
      on_second_launch_(std::move(on_second_launch)),
      lock_dir_(std::move(lock_dir)),
      wait_limit_(wait_limit),
      bus_address_(std::move(bus_address)),
      clock_(std::move(clock)) {
  if (!clock_.now) clock_.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock_.pause) clock_.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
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
  if (lock_fd_ >= 0) ::close(lock_fd_);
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

void SingleInstance::unregister() {
  // Calls to an object that is gone are refused by the bus connection's
  // own thread at once.
  if (bus_ != nullptr && registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
}

void SingleInstance::stop_answering() {
  unregister();
  if (lock_held_) say(lock_fd_, kEnding);
}

void SingleInstance::report_wait(const std::string& what) {
  if (told_waiting_ || !on_wait_) return;
  told_waiting_ = true;
  on_wait_(what);
}

void SingleInstance::hold_lock() {
  lock_held_ = true;
  // Over whatever an earlier holder said, one that died while ending say.
  say(lock_fd_, kRunning);
}

namespace {

// Holds a lock on the folder of the lock file while a launch looks at what
// stands at the file's name and changes it: two launches at once must not
// both set an odd entry aside, or the second would set aside the file the
// first has just made and locked, and each would then hold a lock on a file
// of its own.  Only launches take it, each for a few calls.  A folder that
// cannot be locked (a network file system that locks only files opened for
// writing) leaves the launch without it: the lock file still guards.
class FolderTurn {
 public:
  explicit FolderTurn(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FolderTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  int fd_;
};

std::string_view entry_kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

SingleInstance::Lock SingleInstance::take_lock() {
  if (lock_dir_.empty()) return Lock::None;
  auto none = [this](const std::string& why) {
    lock_note_ = why;
    lock_file_.clear();
    return Lock::None;
  };
  if (auto made = create_private_dir(lock_dir_); !made) return none(lock_dir_.string() + ": " + made.error());
  const auto file = lock_dir_ / "instance.lock";
  lock_file_ = file;
  const FolderTurn turn(lock_dir_);
  struct stat info {};
  const bool found = ::lstat(file.c_str(), &info) == 0;
  // A link, a folder or anything else that is no plain file at the lock's
  // name would leave every launch without a lock: it is set aside, as a
  // broken settings file is, and a lock file takes its place.
  if (found && !S_ISREG(info.st_mode)) {
    auto aside = set_aside(file);
    if (!aside)
      return none(fmt::format("{} is {} and cannot be set aside: {}", file.string(), entry_kind(info.st_mode),
                              aside.error()));
    lock_note_ = fmt::format("{} was {}; it was set aside as {} and a lock file took its place", file.string(),
                             entry_kind(info.st_mode), aside->string());
  } else if (found && info.st_uid != ::geteuid()) {
    // A lock file of another account in the user's own folder (left by a
    // run under another account, root's say) is no sign of an instance of
    // this user's, and whoever holds it could keep the user's out for good.
    // The folder is the user's: the file goes, and one of the user's own
    // takes its place.
    const std::string owner = account_text(info.st_uid);
    if (::unlink(file.c_str()) != 0)
      return none(fmt::format("{} belongs to another account ({}) and cannot be removed: {}", file.string(), owner,
                              os_error_text(errno)));
    lock_note_ = fmt::format("{} belonged to another account ({}); it was replaced by a file of this user's",
                             file.string(), owner);
  }
  // O_CLOEXEC: the lock must end with this process, never live on in a
  // program it starts.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return none(file.string() + ": " + os_error_text(errno));
  if (struct stat held{}; ::fstat(fd, &held) != 0 || held.st_uid != ::geteuid()) {
    ::close(fd);
    return none(file.string() + ": it belongs to another account");
  }
  lock_fd_ = fd;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      hold_lock();
      return Lock::Held;
    }
    if (errno != EINTR) break;
  }
  if (errno == EWOULDBLOCK) return Lock::Busy;
  const int error = errno;
  ::close(fd);
  lock_fd_ = -1;
  return none(file.string() + ": " + os_error_text(error));
}

bool SingleInstance::wait_for_lock(std::chrono::milliseconds limit) {
  // flock has no time limit of its own: it is asked again every little
  // while.
  auto deadline = clock_.now() + limit;
  std::optional<std::chrono::steady_clock::time_point> ending_since;
  for (;;) {
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      hold_lock();
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // The holder's exit may take wait_limit_ from when it began, and it
    // began before it was seen here.
    if (!ending_since && says_ending(lock_fd_)) {
      ending_since = clock_.now();
      deadline = std::max(deadline, *ending_since + wait_limit_);
      report_wait(
          fmt::format("another instance of the program is ending (it holds {}); waiting up to {} s for it "
                      "to end before starting",
                      lock_file_.string(), whole_seconds(wait_limit_)));
    }
    if (clock_.now() >= deadline) {
      holder_ending_ = ending_since.has_value();
      return false;
    }
    clock_.pause(std::chrono::milliseconds(20));
  }
}

std::string SingleInstance::locked_out_text() const {
  if (holder_ending_)
    return fmt::format(
        "another instance of the program is ending and had not ended after {} s (it holds {}); start the program "
        "again once it has ended",
        whole_seconds(wait_limit_), lock_file_.string());
  if (bus_ == nullptr)
    return fmt::format(
        "another instance of the program is running (it holds {}); without a session bus ({}) it cannot be asked to "
        "show its window",
        lock_file_.string(), no_bus_reason_);
  return fmt::format(
      "another instance of the program is running for this user in another session (it holds {}); it cannot be "
      "asked from this session to show its window",
      lock_file_.string());
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::vector<std::string>& args) {
  const auto start = clock_.now();
  auto outcome = settle(args);
  if (outcome && told_waiting_ && (*outcome == Outcome::Owner || *outcome == Outcome::NoBus))
    wait_note_ = fmt::format("waited {} s for the instance that was ending to end",
                             whole_seconds(clock_.now() - start));
  return outcome;
}

Result<SingleInstance::Outcome> SingleInstance::settle(const std::vector<std::string>& args) {
  // The lock first, whatever the bus says: instances of other sessions, on
  // other buses, share the user's files.
  const Lock lock = take_lock();
  GError* error = nullptr;
  bus_ = bus_address_.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                              : g_dbus_connection_new_for_address_sync(
                                    bus_address_.c_str(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    no_bus_reason_ = take_error(error);
    if (lock == Lock::None && !lock_dir_.empty()) {
      no_bus_reason_ += "; no lock either: " + lock_note_;
      lock_note_.clear();
    }
    if (lock != Lock::Busy) return Outcome::NoBus;
    // Nothing to wait for but an instance that says it is ending.
    return wait_for_lock(std::chrono::milliseconds(0)) ? Outcome::NoBus : Outcome::LockedOut;
  }
  // The object is in place before the name is, so a second launch that
  // sees the name always finds someone to answer.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (info == nullptr) return fail("single instance: " + take_error(error));
  static const GDBusInterfaceVTable vtable = {&SingleInstance::on_method, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), info->interfaces[0], &vtable, this, nullptr,
                                                    &error);
  g_dbus_node_info_unref(info);
  if (registration_ == 0) return fail("single instance: " + take_error(error));
  auto outcome = wait_for_name(args);
  if (!outcome || *outcome != Outcome::Owner || lock != Lock::Busy) return outcome;
  // The name is this process's, yet another instance holds the lock: one
  // that is ending (it has left the bus, and its lock goes with its
  // process; or it runs its exit in another session), or one that runs in
  // another session.
  if (wait_for_lock(waited_for_name_ ? wait_limit_ : kLockGrace)) return Outcome::Owner;
  unregister();
  return Outcome::LockedOut;
}

namespace {

// The name's owner on the bus; empty when it has none.
std::string name_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return out;
}

// Rung by the bus when the name's owner changes.
struct OwnerWatch {
  GMainContext* context = g_main_context_new();
  bool changed = false;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;

  OwnerWatch(GDBusConnection* on, const std::string& name) : bus(on) {
    // The signal comes to the context that is the thread's default when
    // subscribing: this one, iterated only while waiting below.
    g_main_context_push_thread_default(context);
    subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<OwnerWatch*>(self)->changed = true;
        },
        this, nullptr);
    g_main_context_pop_thread_default(context);
  }
  ~OwnerWatch() {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // The unsubscription's own clean-up is dispatched to the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // Until the owner changes or `limit` has passed.
  void wait(std::chrono::milliseconds limit) {
    bool timed_out = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit.count(), 1)));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!changed && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    changed = false;
  }
};

}  // namespace

Result<SingleInstance::Outcome> SingleInstance::wait_for_name(const std::vector<std::string>& args) {
  using Steady = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;
  constexpr Ms kCallLimit(5000);
  // Watched before the name is asked for, so that no change is missed.
  OwnerWatch watch(bus_, name_);
  GError* error = nullptr;
  // In the queue when another process owns the name: the bus hands it on
  // to this one when that process ends.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name_.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail("single instance: " + take_error(error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return Outcome::Owner;
  waited_for_name_ = true;

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  // D-Bus strings are UTF-8: an argument or a folder named in another
  // encoding is passed with its invalid bytes replaced.
  for (const auto& a : args) g_variant_builder_add(&list, "s", bus_text(a).c_str());
  GVariant* launch_args = g_variant_ref_sink(g_variant_builder_end(&list));
  std::error_code ec;
  const std::string cwd = bus_text(std::filesystem::current_path(ec).string());
  const std::string self = g_dbus_connection_get_unique_name(bus_);

  const auto deadline = Steady::now() + wait_limit_;
  std::string last_error = "it did not answer";
  Result<Outcome> outcome = fail(std::string());
  for (;;) {
    const std::string owner = name_owner(bus_, name_);
    if (owner == self) {
      outcome = Outcome::Owner;
      break;
    }
    const auto left = std::chrono::duration_cast<Ms>(deadline - Steady::now());
    if (left.count() <= 0) {
      holder_ending_ = told_waiting_;
      outcome = fail(fmt::format("single instance: the running instance neither answered nor ended within {} s ({})",
                                 std::chrono::duration_cast<std::chrono::seconds>(wait_limit_).count(), last_error));
      break;
    }
    if (!owner.empty()) {
      // Its unique name: a call never reaches this process, should the
      // name pass to it meanwhile.
      GVariant* done = g_dbus_connection_call_sync(
          bus_, owner.c_str(), path_.c_str(), kInterface, "SecondLaunch",
          g_variant_new("(@as@s)", launch_args, g_variant_new_string(cwd.c_str())), nullptr, G_DBUS_CALL_FLAGS_NONE,
          static_cast<int>(std::min(left, kCallLimit).count()), nullptr, &error);
      if (done != nullptr) {
        g_variant_unref(done);
        outcome = Outcome::HandedOver;
        break;
      }
      // An instance that is ending no longer answers: wait for it to go.
      last_error = take_error(error);
      error = nullptr;
      report_wait(
          fmt::format("another instance of the program is ending (it no longer answers); waiting up to {} s "
                      "for it to end before starting",
                      whole_seconds(wait_limit_)));
    }
    const auto still = std::chrono::duration_cast<Ms>(deadline - Steady::now());
    watch.wait(std::clamp(still, Ms(1), kCallLimit));
  }
  g_variant_unref(launch_args);
  if (outcome && *outcome == Outcome::HandedOver) unregister();
  return outcome;
}

}  // namespace kavro
