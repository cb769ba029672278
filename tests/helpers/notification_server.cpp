#include "helpers/notification_server.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kavro::testing {

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

namespace {

// A session bus that activates no services, so no notification server of
// the machine's own can start on it.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// dbus-daemon as a child of this process: its output goes nowhere (a
// runner waiting for the test's output never waits for it), it ends with
// the process, and it is stopped and reaped when it goes.
BusDaemon::BusDaemon() {
  static int made = 0;
  config_ = (std::filesystem::temp_directory_path() /
             ("kavro-test-bus-" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".conf"))
                .string();
  std::ofstream(config_) << kBusConfig;
  const std::string config_arg = "--config-file=" + config_;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    dup2(fds[1], 3);  // the copy is not closed on exec
    execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3", config_arg.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  char c;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(fds[0]);
  if (address_.empty()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    std::abort();
  }
}

BusDaemon::~BusDaemon() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove(config_, ec);
}

namespace {

// The process's own session bus.
struct PrivateBus {
  BusDaemon daemon;
  std::string address = daemon.address();
  PrivateBus() { setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
};

}  // namespace

const std::string& private_session_bus() {
  static PrivateBus bus;
  return bus.address;
}

NotificationServer::NotificationServer(Options options) : options_(options) {
  private_session_bus();
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ready_; });
}

NotificationServer::~NotificationServer() {
  if (context_ != nullptr) {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  thread_.join();
}

void NotificationServer::serve() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);

  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      private_session_bus().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
         GDBusMethodInvocation* invocation,
         gpointer self) { static_cast<NotificationServer*>(self)->on_call(method, parameters, invocation); },
      nullptr,
      nullptr,
      {}};
  if (connection_ != nullptr) {
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  g_clear_error(&error);
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();

  g_main_loop_run(loop_);

  for (void* held : held_) g_object_unref(static_cast<GDBusMethodInvocation*>(held));
  if (connection_ != nullptr) {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void NotificationServer::on_call(const char* method, void* parameters_ptr, void* invocation_ptr) {
  auto* parameters = static_cast<GVariant*>(parameters_ptr);
  auto* invocation = static_cast<GDBusMethodInvocation*>(invocation_ptr);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    if (options_.body_markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 1, "u", &replaces);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      std::lock_guard lock(mutex_);
      received_.push_back({app, summary, body});
    }
    changed_.notify_all();
    if (options_.stuck) {
      held_.push_back(invocation);  // the call is ours now: left unanswered
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "kavro tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool NotificationServer::wait_for(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
}

}  // namespace kavro::testing
