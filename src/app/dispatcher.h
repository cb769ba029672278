#pragma once
// The one command handler the framework is given: finds the command by
// name and runs it on the main thread inside the call, or starts it as a
// task of the async runtime and returns at once.
#include "app/commands/command.h"

namespace kavro {

class CommandDispatcher {
 public:
  explicit CommandDispatcher(CommandEnv env) : env_(std::move(env)) {}

  // True for the names of the command table, false for any other (the
  // framework then answers "Command {} not found").  Main thread.  `app`
  // is null only where commands run without windows (tests).
  bool dispatch(App* app, CommandCall& call);

  CommandEnv& env() { return env_; }

 private:
  CommandEnv env_;
};

// A handler for RunOptions / AppBuilder::on_command.
App::CommandHandler command_handler(std::shared_ptr<CommandDispatcher> dispatcher);

}  // namespace kavro
