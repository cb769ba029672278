#pragma once
// Starting the program again as a new process once this one has done its
// exit work after a fatal error of the toolkit or the web engine (a web
// process that ends while the next is launched ends the program): the user
// finds the program there, disconnected, instead of gone, its tray icon and
// window with it.  At most once in a while: the time of each start again is
// kept in a file, and an end within the interval after it is the program's
// last.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavro {

class RestartAfterEnd {
 public:
  // program: what is started; args: its whole argument list, the first
  // (its name) included; mark: the file that keeps the time of the last
  // start again (empty: none is kept, and the program is not started
  // again); interval: the least time between two starts again.  The new
  // process starts with the signal mask of the thread that makes this
  // object, and with default handling of each signal that had it then.
  // now: the system's clock, read once by each start again.
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  RestartAfterEnd(std::filesystem::path program, std::vector<std::string> args, std::filesystem::path mark,
                  std::chrono::seconds interval, Clock now = &std::chrono::system_clock::now);

  // This process again, by its own executable file (the same one, should
  // a newer one have taken its name) and its arguments.  Main thread, at
  // start, before the program changes its signals.
  static RestartAfterEnd of_this_process(std::filesystem::path mark, std::chrono::seconds interval);

  struct Outcome {
    bool started = false;
    pid_t pid = 0;     // the new process, when started
    std::string text;  // what was done, or why nothing, for the log
  };
  // Starts the program again, unless the last start again was less than
  // the interval ago or its time cannot be kept.  Any thread; touches
  // nothing of the running program's: the new process takes no file,
  // descriptor or signal handler of this one's but its standard input,
  // output and error.
  Outcome start_again() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::filesystem::path mark_;
  std::chrono::seconds interval_;
  Clock now_;
  sigset_t mask_;
  sigset_t defaults_;
};

}  // namespace kavro
