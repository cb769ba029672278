#pragma once
// The commands the test program answers before the program's own: the
// pages' "report" (one line "REPORT <json>" on standard output), the
// desktop test's commands (see page_commands.cpp), and the calls kept back
// by the step "hold".  Everything else goes to the program's commands.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app_framework.h"
#include "state/file_io.h"

namespace kavro {
class Runtime;
}

namespace kavro::testing {

class PageCommands {
 public:
  // `program` answers the program's own commands; `runtime` runs the test
  // commands' tasks, with `blocking_threads` threads in its blocking pool.
  PageCommands(App::CommandHandler program, Runtime& runtime, int blocking_threads, std::string service_url);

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
  Runtime& runtime_;
  int blocking_threads_;
  std::string service_url_;
  std::atomic<int> slow_disk_ms_{0};
  std::set<std::string> held_names_;
  std::map<std::string, std::vector<CommandCall>> held_calls_;
};

}  // namespace kavro::testing
