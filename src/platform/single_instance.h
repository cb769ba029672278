#pragma once
// One running instance per user session: the first process owns a name on
// the session bus; a later one hands its arguments and working folder to
// the owner and is told to exit.  A launch while the owner is ending waits
// in the bus's queue for the name and starts once the owner has gone.
// Without a session bus, a lock on a file in the user's private runtime
// folder keeps a second instance from starting.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace kavro {

class SingleInstance {
 public:
  using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome {
    Owner,       // this process is the running instance
    HandedOver,  // another instance runs and has been told; exit now
    NoBus,       // no session bus: the lock guards this one (or, without
                 // a lock, nothing does)
    LockedOut,   // no session bus and another instance holds the lock; exit
  };

  // name: a bus name ("app.kavro.desktop").  on_second_launch runs on the
  // thread that runs the default GLib main loop.  lock_dir: the folder of
  // the lock used without a bus, made private (0700) when missing; empty:
  // no lock.  wait_limit: how long a launch waits for an instance that
  // neither answers nor ends (one that is ending, say).
  SingleInstance(std::string name, SecondLaunch on_second_launch, std::filesystem::path lock_dir = {},
                 std::chrono::milliseconds wait_limit = std::chrono::minutes(2));
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Result<Outcome> acquire(const std::vector<std::string>& args);
  // Why there was no session bus, after acquire() answered NoBus or
  // LockedOut.
  const std::string& no_bus_reason() const { return no_bus_reason_; }
  // The lock file this process holds (empty: none).
  const std::filesystem::path& lock_file() const { return lock_file_; }

  // At exit: later launches are no longer answered, so that they wait for
  // the name instead of for an answer that the ending loop cannot give.
  // The name stays this process's until it ends.
  void stop_answering();

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, void*);
  Outcome lock_instead();
  Result<Outcome> wait_for_name(const std::vector<std::string>& args);
  std::string name_;
  std::string path_;
  SecondLaunch on_second_launch_;
  std::filesystem::path lock_dir_;
  std::chrono::milliseconds wait_limit_;
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  std::string no_bus_reason_;
  std::filesystem::path lock_file_;
  int lock_fd_ = -1;
};

}  // namespace kavro
