#pragma once
// One running instance per user: the first process owns a name on the
// session bus; a later one on the same bus hands its arguments and working
// folder to the owner and is told to exit.  A launch while the owner is
// ending waits in the bus's queue for the name and starts once the owner
// has gone.  A lock on a file in a private folder of the user's, taken by
// every instance, bus or not, keeps a second instance from starting where
// the bus cannot tell: without a session bus, or in another session of the
// same user (another bus, the same files).  The program gives the folder
// of those files, the same for every session; a link or a folder found at
// the lock file's name is set aside and a lock file takes its place.  The
// lock file says whether its holder runs or is ending: a launch that finds
// it held by an instance that is ending, in another session or without a
// bus, waits for that instance's exit and then starts; one that finds a
// running instance there ends.  A holder that dies mid-exit loses its lock with its
// process, so its word never holds a launch back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"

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
    LockedOut,   // another instance holds the lock where it cannot be
                 // told (no bus, or another session's); exit
  };

  // How a wait for the lock tells the time, and how it lets a while pass
  // between two looks at the lock.  Empty: the steady clock and a sleep; a
  // test stands in a clock of its own to hold a launch at a point of its
  // wait.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> pause;
  };

  // name: a bus name ("app.kavro.desktop").  on_second_launch runs on the
  // thread that runs the default GLib main loop.  lock_dir: the folder of
  // the lock, made private (0700) when missing; empty: no lock.
  // wait_limit: how long a launch waits for an instance that neither
  // answers nor ends (one that is ending, say): at least as long as the
  // program's exit may take.  bus_address: the bus to use; empty: the
  // session bus of the environment.
  SingleInstance(std::string name, SecondLaunch on_second_launch, std::filesystem::path lock_dir = {},
                 std::chrono::milliseconds wait_limit = std::chrono::minutes(2), std::string bus_address = {},
                 Clock clock = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Result<Outcome> acquire(const std::vector<std::string>& args);
  // Why there was no session bus, after acquire() answered NoBus or
  // LockedOut; empty when there was one.
  const std::string& no_bus_reason() const { return no_bus_reason_; }
  // What was wrong with the lock and what was done about it (a lock file
  // of another account replaced, say); empty when nothing was.
  const std::string& lock_note() const { return lock_note_; }
  // Why acquire() answered LockedOut, as a sentence for the user.
  std::string locked_out_text() const;
  // The lock file this process holds, or that another instance holds
  // after LockedOut (empty: none).
  const std::filesystem::path& lock_file() const { return lock_file_; }
  // Called by acquire() when it begins to wait for an instance that is
  // ending, with a sentence saying so; set it before acquire().
  void on_wait(std::function<void(const std::string&)> report) { on_wait_ = std::move(report); }
  // Whether acquire() gave up on an instance that said, or showed by no
  // longer answering, that it was ending, and had not ended within
  // wait_limit: it answered LockedOut, or failed.
  bool gave_up_on_ending() const { return holder_ending_; }
  // After acquire() waited for an instance that was ending: how long, as a
  // sentence; empty when it did not wait for one.
  const std::string& wait_note() const { return wait_note_; }

  // At exit: later launches are no longer answered, so that they wait for
  // the name instead of for an answer that the ending loop cannot give,
  // and the lock says that this instance is ending, so that a launch of
  // another session waits for it too.  The name and the lock stay this
  // process's until it ends.
  void stop_answering();

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, void*);
  enum class Lock { Held, Busy, None };
  // acquire() without its note.
  Result<Outcome> settle(const std::vector<std::string>& args);
  Lock take_lock();
  // Takes the lock once its holder lets it go, within `limit`, or within
  // wait_limit from the moment the holder says that it is ending.
  bool wait_for_lock(std::chrono::milliseconds limit);
  void hold_lock();
  void unregister();
  // Calls on_wait_, once per launch.
  void report_wait(const std::string& what);
  Result<Outcome> wait_for_name(const std::vector<std::string>& args);
  std::string name_;
  std::string path_;
  SecondLaunch on_second_launch_;
  std::filesystem::path lock_dir_;
  std::chrono::milliseconds wait_limit_;
  std::string bus_address_;
  Clock clock_;
  GDBusConnection* bus_ = nullptr;
  // The name came from the bus's queue: its owner before this one ended.
  bool waited_for_name_ = false;
  unsigned registration_ = 0;
  std::string no_bus_reason_;
  std::string lock_note_;
  std::string wait_note_;
  std::function<void(const std::string&)> on_wait_;
  bool told_waiting_ = false;
  std::filesystem::path lock_file_;
  int lock_fd_ = -1;  // the lock file, held or not
  bool lock_held_ = false;
  // The lock's holder said that it was ending, or the name's owner no
  // longer answered, and had not ended when the wait for it was over.
  bool holder_ending_ = false;
};

}  // namespace kavro
