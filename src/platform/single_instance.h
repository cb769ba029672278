#pragma once
// One running instance per user session: the first process owns a name on
// the session bus; a later one hands its arguments and working folder to
// the owner and is told to exit.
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
    NoBus,       // no session bus: run without the guard
  };

  // name: a bus name ("app.kavro.desktop").  on_second_launch runs on the
  // thread that runs the default GLib main loop.
  SingleInstance(std::string name, SecondLaunch on_second_launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Result<Outcome> acquire(const std::vector<std::string>& args);
  // Why there was no session bus, after acquire() answered NoBus.
  const std::string& no_bus_reason() const { return no_bus_reason_; }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, void*);
  std::string name_;
  std::string path_;
  SecondLaunch on_second_launch_;
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  std::string no_bus_reason_;
};

}  // namespace kavro
