// The desktop test's commands:
//   echo, ordered        answer with their arguments and window, and with
//                        an object whose keys are out of order
//   register_state       the shared state, once per process, with a DNS
//                        backend that only records, the service at the
//                        test program's URL, no background tasks
//   needs_state          the state's folder, or the error without a state
//   slow_task            answered from a worker thread 300 ms later
//   watch_switch         asks the program's watch services for the IP
//                        watch's switch on a moved network; answers
//                        whether it ran
//   hold_blocking_pool   takes every thread of the blocking pool for the
//                        rest of the run, as slow disk writes would;
//                        answers once all are taken
//   on_relays {"on": B}  what the registered state's DNS backend answers
//                        when asked whether the DNS is on the relays
//   slow_disk {"ms": N, "until": PATH}  each later write of the settings
//                        and session files takes N ms more before its
//                        sync, and then waits until PATH exists
//   emit {"event", "payload", "to"}  an event from another thread,
//                        answered once it is on its way
#include "test_program/page_commands.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/app_watch_services.h"
#include "app/setup.h"
#include "platform/base/runtime.h"
#include "state/shared_state.h"
#include "helpers/recording_backend.h"
#include "test_program/steps.h"

namespace kavro::testing {

namespace {

// A recording backend whose on-relays answer the command "on_relays" sets
// (off at start).
class SwitchableBackend final : public RecordingBackend {
 public:
  explicit SwitchableBackend(std::shared_ptr<std::atomic<bool>> on) : on_(std::move(on)) {}
  bool dns_on_relays() override {
    (void)RecordingBackend::dns_on_relays();
    return on_->load();
  }

 private:
  std::shared_ptr<std::atomic<bool>> on_;
};

}  // namespace

PageCommands::PageCommands(App::CommandHandler program, Options options)
    : program_(std::move(program)), options_(std::move(options)) {}

bool PageCommands::handle(App& app, CommandCall& call) {
  if (call.name == "report") {
    print_line("REPORT " + call.args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    call.reply.resolve(nullptr);
    return true;
  }
  if (held_names_.contains(call.name)) {
    print_line("HELD " + call.name);
    held_calls_[call.name].push_back(std::move(call));
    return true;
  }
  // The slow disk answers in every setup: the program's own takes its hook
  // too.
  if (call.name == "slow_disk") {
    slow_disk_ms_ = call.args.value("ms", 0);
    {
      std::lock_guard lock(slow_disk_mutex_);
      slow_disk_until_ = call.args.value("until", "");
    }
    call.reply.resolve(nullptr);
    return true;
  }
  if (options_.desktop_commands && test_command(app, call)) return true;
  return program_(app, call);
}

void PageCommands::hold(const std::string& name) { held_names_.insert(name); }

void PageCommands::release(App& app, const std::string& name) {
  held_names_.erase(name);
  auto calls = std::move(held_calls_[name]);
  held_calls_.erase(name);
  for (auto& call : calls) {
    if (!program_(app, call)) call.reply.reject("Command " + call.name + " not found");
  }
}

FileWriteHooks PageCommands::file_hooks() {
  FileWriteHooks hooks;
  hooks.before_sync = [this](const std::filesystem::path&) {
    if (int ms = slow_disk_ms_.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::string until;
    {
      std::lock_guard lock(slow_disk_mutex_);
      until = slow_disk_until_;
    }
    // The test decides when the write ends, by making the file.
    std::error_code ec;
    while (!until.empty() && !std::filesystem::exists(until, ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  return hooks;
}

bool PageCommands::test_command(App& app, CommandCall& call) {
  const std::string& name = call.name;
  if (name == "echo") {
    call.reply.resolve({{"args", call.args}, {"window", call.window}});
  } else if (name == "ordered") {
    nlohmann::ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = 2;
    value["mid"] = nlohmann::ordered_json{{"y", 1}};
    call.reply.resolve(value);
  } else if (name == "needs_state") {
    auto state = app.require_state<SharedState>();
    if (state) call.reply.resolve((*state)->config_dir.string());
    else call.reply.reject(state.error());
  } else if (name == "register_state") {
    // Once per process, as in the program: a page loaded again finds the
    // state already there.
    if (app.require_state<SharedState>()) {
      call.reply.resolve(nullptr);
      return true;
    }
    SetupOptions setup;
    setup.make_backend = [on = on_relays_] { return std::make_unique<SwitchableBackend>(on); };
    setup.service_base_url = options_.service_url;
    setup.service_roots = options_.service_roots;
    setup.start_tasks = false;
    setup.file_hooks = file_hooks();
    auto done = setup_app(app, 1, setup);
    if (done) call.reply.resolve(nullptr);
    else call.reply.reject(done.error());
  } else if (name == "slow_task") {
    options_.runtime->spawn([](CommandReply reply) -> Task<void> {
      co_await sleep_for(std::chrono::milliseconds(300));
      reply.resolve("task done");
    }(call.reply));
  } else if (name == "watch_switch") {
    auto state = app.require_state<SharedState>();
    if (!state) {
      call.reply.reject(state.error());
      return true;
    }
    auto services = std::make_shared<AppWatchServices>(app, *state, options_.runtime->blocking());
    const SwitchMark since = switch_mark((*state)->dns);
    options_.runtime->spawn(
        [](std::shared_ptr<AppWatchServices> services, SwitchMark since, CommandReply reply) -> Task<void> {
          auto switched = co_await services->switch_dns_on(since);
          reply.resolve(switched.has_value());
        }(std::move(services), since, call.reply));
  } else if (name == "hold_blocking_pool") {
    auto taken = std::make_shared<std::atomic<int>>(0);
    const int all = options_.blocking_threads;
    for (int i = 0; i < all; ++i) {
      options_.runtime->blocking().submit([taken, all, reply = call.reply] {
        if (++*taken == all) reply.resolve(nullptr);
        // Held until the process ends.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      });
    }
  } else if (name == "on_relays") {
    *on_relays_ = call.args.value("on", false);
    call.reply.resolve(nullptr);
  } else if (name == "emit") {
    std::string event = call.args.value("event", "");
    nlohmann::json payload = call.args.value("payload", nlohmann::json());
    std::string target = call.args.value("to", "");
    // From another thread; answered once the event is on its way, so that
    // the page's next emit comes after it.
    std::thread([&app, event, payload, target, reply = call.reply] {
      if (target.empty()) app.emit(event, payload);
      else app.emit_to(target, event, payload);
      reply.resolve(nullptr);
    }).detach();
  } else {
    return false;
  }
  return true;
}

}  // namespace kavro::testing
