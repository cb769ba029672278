#pragma once
// A stand-in for the desktop's notification server on a private session
// bus: the test program's session bus is a dbus-daemon of its own, started
// before anything connects to it, so nothing reaches the desktop's.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kavro::testing {

// Starts the private bus once per process and points
// DBUS_SESSION_BUS_ADDRESS at it; returns its address.
const std::string& private_session_bus();

// A session bus of its own (a dbus-daemon that activates nothing), for a
// test that needs more than one; the environment is left as it is.
class BusDaemon {
 public:
  BusDaemon();
  ~BusDaemon();
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = -1;
  std::string config_;
};

struct ReceivedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationServer {
 public:
  struct Options {
    bool body_markup = false;  // announces "body-markup" among its capabilities
    bool stuck = false;        // takes Notify calls and never answers them
  };
  explicit NotificationServer(Options options);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<ReceivedNotification> received() const;
  // Waits (up to 5 s) until `count` Notify calls have come in.
  bool wait_for(std::size_t count) const;

 private:
  void serve();
  void on_call(const char* method, void* parameters, void* invocation);

  Options options_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  std::vector<ReceivedNotification> received_;
  std::vector<void*> held_;  // invocations never answered
};

}  // namespace kavro::testing
