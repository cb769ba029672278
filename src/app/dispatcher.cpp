#include "app/dispatcher.h"

#include "app/commands/command_table.h"

namespace kavro {
namespace {

Task<void> run_task(TaskHandler handler, CommandContext ctx) {
  const CommandReply reply = ctx.call.reply;
  CommandResult result = fail(std::string());
  try {
    result = co_await handler(std::move(ctx));
  } catch (...) {
    result = fail(describe_task_failure(std::current_exception()));
  }
  reply.send(std::move(result));
}

}  // namespace

bool CommandDispatcher::dispatch(App* app, CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  CommandContext ctx{app, env_, std::move(call)};
  if (entry->runs == Runs::Main) {
    entry->main(ctx);
  } else {
    // The task reads its own arguments; nothing keeps a handle to it.
    env_.runtime.spawn(run_task(entry->task, std::move(ctx)));
  }
  return true;
}

App::CommandHandler command_handler(std::shared_ptr<CommandDispatcher> dispatcher) {
  return
      [dispatcher = std::move(dispatcher)](App& app, CommandCall& call) { return dispatcher->dispatch(&app, call); };
}

}  // namespace kavro
