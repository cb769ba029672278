#include "app/run_app.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "app/commands/command.h"
#include "app/dispatcher.h"
#include "app/exit_signals.h"
#include "app/restart_after_end.h"
#include "app/setup.h"
#include "app/shared_network_reads.h"
#include "dns/command_runner.h"
#include "dns/linux_backend.h"
#include "platform/desktop/display_loss.h"
#include "platform/desktop/ending_records.h"
#include "platform/desktop/gnome_session.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "platform/base/runtime.h"
#include "platform/desktop/shutdown_watch.h"
#include "platform/desktop/web_window.h"
#include "platform/desktop/x_session.h"
#include "shell/app_context.h"
#include "shell/tray.h"
#include "shell/window_labels.h"
#include "state/app_paths.h"
#include "state/dns_control.h"
#include "state/run_generation.h"
#include "state/settings.h"
#include "state/shared_state.h"
#include "watch/notification_texts.h"

namespace kavro {

extern const AssetTable ASSET_TABLE;

namespace {

constexpr std::size_t kConfigStack = 8u << 20;
// How long the exit waits, once the DNS is handed back, for the settings
// writes still under way (each syncs the file to disk): a slow or busy
// disk can take many seconds for one, and the change the user made is
// lost when the exit gives up; a disk that hangs must still not hold the
// exit, and the process's end after it, forever.  Whatever is still
// unwritten then is named in the log.
constexpr auto kSettingsWriteLimit = std::chrono::seconds(30);
// When the display ends under the program (its X server or its Wayland
// compositor ended, or the connection to it dropped), or the toolkit or the
// web engine announces that it ends the process, the session that had the
// display is most likely ending too, and nobody waits for a window to
// close: the same exit work runs at once, bounded as a whole: the DNS
// hand-back first, and then the settings writes, which get a few seconds
// of what is left.  The bound stays within what a session's stop allows
// its programs before it kills them (systemd's default is 90 s), with a
// margin for the signals and the end itself.  A hand-back still under way
// when the time is up has marked its backups, and the next start finishes
// it.
constexpr auto kLostDisplayLimit = std::chrono::seconds(75);
constexpr auto kLostDisplaySettingsLimit = std::chrono::seconds(5);
// The longest an exit may take: a hand-back that meets three network
// programs each at its own limit and then the settings writes, or the
// lost display's bound when that is longer.  A launch that finds this
// program ending, in its own session or another, waits that long for it.
constexpr std::chrono::milliseconds kExitLimit = std::max<std::chrono::milliseconds>(
    kSettingsWriteLimit + 3 * kProgramTimeLimit, kLostDisplayLimit);
// After a fatal error the program starts again, but not twice within this
// time: an error that comes back at every start must not keep the machine
// busy, nor the user's tray blinking.
constexpr std::chrono::seconds kRestartInterval = std::chrono::minutes(10);

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  log::shutdown_logging();
  std::fflush(stdout);
  std::fflush(stderr);
  // The toolkit's and the web engine's objects are left to the system.
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  log::error(log::target::desktop, "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(1);
}

// The async runtime of the program's commands and background work; it
// lives until the process ends.
Runtime& program_runtime() {
  static Runtime runtime;
  return runtime;
}

// The words of what a launch shows before it has a window, in the
// language of the settings file as it stands (the instance that runs or
// ends still owns it).
AppBuilder::NoticeText launch_notice(AppBuilder::LaunchNotice notice, std::chrono::seconds limit) {
  const auto dir = config_dir();
  const bool persian = dir && read_settings(*dir).ui_lang == "fa";
  const char* key = notice == AppBuilder::LaunchNotice::Waits    ? "launch_waits"
                    : notice == AppBuilder::LaunchNotice::GaveUp ? "launch_gave_up"
                                                                 : "launch_elsewhere";
  auto text = notification_text(persian, key, Placeholder{"seconds", std::to_string(limit.count())});
  return {std::move(text.title), std::move(text.body)};
}

std::string_view phase_name(LoadPhase phase) { return phase == LoadPhase::Started ? "Started" : "Finished"; }

}  // namespace

AppContext build_context_on_own_thread(const AssetTable& assets) {
  struct Job {
    const AssetTable* assets;
    AppContext context;
  } job{&assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->context = build_context(*j->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) fatal("could not start the thread that builds the application configuration");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

void on_second_launch(App& app, std::vector<std::string>, std::string) {
  log::info(log::target::desktop, "second launch: showing the running app instead");
  if (WebWindow* main = app.window(kMainWindow)) {
    main->unminimize();
    main->show();
    main->focus();
  }
}

void log_page_load(App&, const std::string& label, LoadPhase phase, const std::string& url) {
  if (log::max_level() < log::Level::Debug) return;
  log::debug(log::target::desktop, "webview[{}] {} {}", label, phase_name(phase), log_safe(url));
}

namespace {

// What every end of the program does before the process ends: the first
// part, on any thread.
void begin_exit(App& app) {
  log::info(log::target::desktop, "quitting");
  remove_tray_files(app);
}

// The rest, on any thread.
void finish_exit(App& app, std::chrono::steady_clock::duration settings_limit) {
  auto state = app.state<SharedState>();
  if (!state) return;
  // The DNS first: it waits for a switch still under way, then hands back
  // what it left.  A shutdown gives the exit only a few seconds (logind's
  // delay), and a settings write held up by a slow disk must not spend
  // them; the writes under way go on beside it all the same.
  (void)hand_back_at_exit(state->dns, allow_interrupt_to_end_at_once);
  // A setting the user changed just before quitting reaches the file.
  // Both steps log what they could not do, and nothing is left to do about
  // it at exit: a hand-back that failed keeps its backup for the next start.
  (void)finish_settings_writes(*state, settings_limit);
  remove_run_only_state(*state);
}

// Called from inside the toolkit's loop, which never turns again, or from
// the log writer on whichever thread logged the end, while the loop may
// still turn: the exit work runs on a thread of its own, so that the
// process ends on time even when that work hangs (a switch that never ends
// holds the hand-back).  After a fatal error the program starts again once
// the work is over; not after the display's end, which the session's most
// likely is.
[[noreturn]] void exit_on_lost_display(App& app, EndCause cause, const std::string& why, std::chrono::seconds limit,
                                       const RestartAfterEnd& restart) {
  log::warn(log::target::desktop, "{}: ending the program", why);
  if (!app.on_main_thread()) {
    // The loop stops at its next turn: no command or event of a page (a
    // connect after the hand-back, say) runs beside the exit work.  Not
    // waited for, as the main thread may be held itself.
    app.post([] {
      for (;;) pause();
    });
  }
  // The framework says so once its loop has ended, which this exit never
  // waits for.
  app.exit_begun();
  begin_exit(app);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  try {
    std::thread([&app, done] {
      finish_exit(app, kLostDisplaySettingsLimit);
      done->set_value();
    }).detach();
  } catch (const std::system_error& error) {
    log::error(log::target::desktop, "no thread for the exit work ({}); doing it here, without a limit",
               error.what());
    finish_exit(app, kLostDisplaySettingsLimit);
    end_process(1);
  }
  if (finished.wait_for(limit) != std::future_status::ready) {
    log::error(log::target::desktop,
               "the exit work did not end within {} s; ending the program without it (a DNS hand-back that "
               "began is finished at the next start)",
               limit.count());
  }
  if (cause == EndCause::FatalError) {
    // The new process waits for this one's end, which its lock says is
    // under way, and finishes a hand-back that was cut short.
    const RestartAfterEnd::Outcome restarted = restart.start_again();
    log::warn(log::target::desktop, "{}{}", restarted.text, restarted.started ? ", after a fatal error" : "");
  }
  end_process(1);
}

// A logout ends the program the way quitting does, while the display and
// the session bus still live: the desktop's session manager says when.
// GNOME's is asked first; where it does not run, an X session manager
// named by SESSION_MANAGER is.
void join_desktop_session(App& app) {
  const char* given = std::getenv("DESKTOP_AUTOSTART_ID");
  std::string startup_id = given != nullptr ? given : "";
  // Meant for this program alone: the programs it starts must not take it.
  unsetenv("DESKTOP_AUTOSTART_ID");
  const char* manager = std::getenv("SESSION_MANAGER");
  join_gnome_session(
      std::string(kAppId), startup_id, [&app] { app.exit(0); },
      [&app, startup_id, network_ids = std::string(manager != nullptr ? manager : "")] {
        join_x_session(network_ids, startup_id, [&app] { app.exit(0); });
      });
}

}  // namespace

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  begin_exit(app);
  finish_exit(app, kSettingsWriteLimit);
  // Only now may the session go on to its end.
  leave_gnome_session();
  leave_x_session();
}

RunOptions default_run_options(std::string service_base_url, std::string service_roots, IpWatchTimings ip_watch,
                               FileWriteHooks file_hooks) {
  RunOptions options;
  options.assets = &ASSET_TABLE;
  options.dispatch = command_handler(std::make_shared<CommandDispatcher>(CommandEnv(program_runtime())));
  options.setup = [url = std::move(service_base_url), roots = std::move(service_roots), ip_watch,
                   hooks = std::move(file_hooks)](App& app, std::uint64_t generation) {
    SetupOptions setup;
    setup.runtime = &program_runtime();
    setup.make_backend = [] { return std::make_unique<LinuxDnsBackend>(share_network_reads(make_system_host())); };
    setup.service_base_url = url;
    setup.service_roots = roots;
    setup.ip_watch = ip_watch;
    setup.file_hooks = hooks;
    return setup_app(app, generation, setup);
  };
  return options;
}

void run_app() { run_app_with(default_run_options()); }

void run_app_with(RunOptions options) {
  // Before the program changes its signals, which the new process must
  // not inherit.
  auto restart = std::make_shared<const RestartAfterEnd>(RestartAfterEnd::of_this_process(
      instance_dir() ? *instance_dir() / "restarted_at" : std::filesystem::path(), kRestartInterval));
  // A closed standard output (a terminal gone, a pipe whose reader left)
  // must not end the client at its next log line; writes then just fail.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks of 128 KiB and more (reply bodies and the parser's buffers among
  // them) are mapped on their own and go back to the system when freed.
  // Left to itself the allocator raises that bound to the largest block
  // freed so far, and later blocks up to that size then stay in the arenas
  // of whichever threads used them, megabytes each, long after the reply.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  // Before the toolkit logs anything: GLib takes one writer per process.
  install_ending_log_writer();

  const log::Level level = log::level_from_env(std::getenv("MQP4_DEBUG"));
  log::Config log_config;
  log_config.max_level = level;
  log_config.to_stdout = true;
  if (auto dir = log_dir()) log_config.file = *dir / "mqp4.log";
  log_config.size_limit = 2'000'000;

  const std::uint64_t previous = RUN_GENERATION.fetch_add(1);
  const std::uint64_t generation = previous + 1;

  std::optional<Autostart> autostart;
  if (auto dir = Autostart::default_dir()) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) autostart.emplace(*dir, kProductName, program);
  }

  AppBuilder builder;
  builder.single_instance(std::string(kAppId), on_second_launch, instance_dir().value_or(std::filesystem::path()),
                          options.instance_wait ? std::chrono::milliseconds(*options.instance_wait) : kExitLimit,
                          launch_notice);
  builder.opener(Opener());
  // Without a data folder (neither XDG_DATA_HOME nor HOME usable) the
  // records go to standard output only, and setup starts no usage report.
  const bool no_log_file = log_config.file.empty();
  if (previous == 0) builder.logging(log_config);
  builder.autostart(std::move(autostart));
  builder.notifications(kProductName);
  builder.on_command(std::move(options.dispatch));
  builder.on_page_load(log_page_load);
  const std::chrono::seconds exit_limit = options.lost_display_limit.value_or(kLostDisplayLimit);
  builder.setup([setup = std::move(options.setup), generation, no_log_file, exit_limit, restart](App& app) {
    if (no_log_file) {
      log::warn(log::target::desktop,
                "no folder for the log file (neither XDG_DATA_HOME nor HOME is usable): logging to standard output "
                "only");
    }
    install_exit_signals(app);
    const bool x_display = on_display_lost([&app, exit_limit, restart](EndCause cause, const std::string& why) {
      exit_on_lost_display(app, cause, why, exit_limit, *restart);
    });
    // A shutdown or a restart of the machine ends the program the way
    // quitting does, while the desktop still runs.
    watch_shutdown(kProductName, "Hands the DNS back to the network before the machine shuts down",
                   [&app] { app.exit(0); });
    join_desktop_session(app);
    Status set_up = setup ? setup(app, generation) : Status{};
    log::debug(log::target::desktop, "display: {}", x_display ? "an X server's" : "not an X server's");
    return set_up;
  });
  if (auto dir = data_dir()) builder.data_dir(*dir);
  if (auto dir = cache_dir()) builder.cache_dir(*dir);

  AppContext context = build_context_on_own_thread(*options.assets);
  if (options.page_restarts) context.page_restarts = *options.page_restarts;
  if (options.page_pause) context.page_pause = std::move(options.page_pause);
  auto outcome = builder.run(std::move(context), on_run_event);
  if (!outcome) fatal("error while building mqp4 client application: " + outcome.error());
  end_process(outcome->exit_code);
}

}  // namespace kavro
