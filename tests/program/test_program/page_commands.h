#pragma once
// The commands the test program answers before the program's own: the
// pages' "report" (one line "REPORT <json>" on standard output), the calls
// kept back by the step "hold" and, where asked for, the desktop test's
// commands (see page_commands.cpp).  Everything else goes to the
// program's commands.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/app_framework.h"
#include "state/file_io.h"

namespace kavro {
class Runtime;
}

namespace kavro::testing {

class PageCommands {
 public:
  struct Options {
    // Whether the desktop test's commands answer.  Only its own run wants
    // them: the channel pages run the desktop test's checks (a sweep of
    // every command, signing out among them) once "echo" answers.
    bool desktop_commands = false;
    // Their tasks' runtime, with `blocking_threads` threads in its
    // blocking pool, and the service register_state sets up, trusted
    // through `service_roots`.
    Runtime* runtime = nullptr;
    int blocking_threads = 0;
    std::string service_url;
    std::string service_roots;
  };

  // `program` answers the program's own commands.
  PageCommands(App::CommandHandler program, Options options);

  // The handler given to the application.
  bool handle(App& app, CommandCall& call);

  // The steps hold and release.
  void hold(const std::string& name);
  void release(App& app, const std::string& name);

  // What the state's file writes do before their sync: the slow disk of
  // the command "slow_disk".
  FileWriteHooks file_hooks();

 private:
  bool test_command(App& app, CommandCall& call);

  App::CommandHandler program_;
  Options options_;
  std::atomic<int> slow_disk_ms_{0};
  std::mutex slow_disk_mutex_;
  std::string slow_disk_until_;  // under slow_disk_mutex_
  std::shared_ptr<std::atomic<bool>> on_relays_ = std::make_shared<std::atomic<bool>>(false);
  std::set<std::string> held_names_;
  std::map<std::string, std::vector<CommandCall>> held_calls_;
};

}  // namespace kavro::testing
