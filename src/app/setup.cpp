#include "app/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "api/service_clients.h"
#include "app/connection/dns_jobs.h"
#include "app/setup_install_id.h"
#include "app/stale_files.h"
#include "app/startup_task.h"
#include "platform/base/utf8_text.h"
#include "app/app_watch_services.h"
#include "kavro/build_settings.h"
#include "platform/base/debug_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "shell/tray.h"
#include "shell/window_actions.h"
#include "state/app_paths.h"
#include "state/dns_control.h"
#include "state/relay_list.h"
#include "state/settings.h"
#include "state/settings_writer.h"
#include "state/shared_state.h"
#include "watch/alerts_task.h"
#include "watch/ip_watch.h"
#include "watch/route_monitor.h"
#include "watch/usage_report.h"

namespace kavro {

namespace {

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// A new private folder for this run alone, in the user's runtime folder
// (or the system's temporary one): what the run saves stays the user's and
// is not read by a later start.  Below a device file, where nothing can be
// read or made by anyone, when even that cannot be made.
std::filesystem::path run_only_dir() {
  std::filesystem::path base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') base = runtime;
  std::string name = (base / (std::string(kAppId) + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) != nullptr) return name;
  return std::filesystem::path("/dev/null") / kAppId;
}

// The configuration folder made private, or a run_only_dir() (with a
// warning that says why) when it cannot be: made, opened, or kept to its
// owner, or when it belongs to another account.
std::filesystem::path usable_state_dir(const std::filesystem::path& dir) {
  auto made = create_private_dir(dir);
  if (made) return dir;
  const auto instead = run_only_dir();
  log::warn(log::target::desktop,
            "startup: the configuration folder {} is not used: {}; running without stored settings, session or DNS "
            "backups, this run keeps its own in {}",
            debug_quoted(dir.string()), log_safe(made.error()), debug_quoted(instead.string()));
  return instead;
}

}  // namespace

void remove_run_only_state(const SharedState& state) {
  if (!state.run_only_dir) return;
  // Only a folder this run made (mkdtemp, 0700, the user's): what it kept
  // there, a session token among it, must not outlive the run.
  std::error_code ec;
  std::filesystem::remove_all(state.config_dir, ec);
}

void move_old_login_entry(const std::filesystem::path& home, const Autostart* autostart) {
  const auto old_entry = home / ".config" / "autostart" / (std::string(kOldLoginEntryName) + ".desktop");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(old_entry, ec))) return;
  if (::unlink(old_entry.c_str()) != 0) return;
  Status switched = autostart ? autostart->enable() : fail("launch at login is not available");
  log::info(log::target::desktop, "login item moved from \"{}\" to the new app name: {}", kOldLoginEntryName,
            switched ? std::string("Ok(())") : "Err(" + log_safe(switched.error()) + ")");
}

Result<std::shared_ptr<SharedState>> setup_state(const SetupOptions& options,
                                                 std::function<void(bool on)> show_connected) {
  // 1-2. The folders and the start line.
  auto dir = config_dir();
  if (!dir) return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is usable");
  const auto logs = log_dir();
  log::info(log::target::desktop, "KAVRO client {} starting (release build), config={}, log={}", build::kVersion,
            debug_quoted(dir->string()), logs ? "Some(" + debug_quoted(logs->string()) + ")" : std::string("None"));
  // 3. The folder is the user's own and closed to others, or it is not
  // used at all: what another account could put there (a dns_backup.json
  // is applied to the system DNS) is never taken for the user's state.
  // The run then starts without stored state, reads nothing from it and
  // writes nothing to it.
  const std::filesystem::path state_dir = usable_state_dir(*dir);
  const bool stateless = state_dir != *dir;
  // What writes cut short by an earlier run's end left (a token among
  // them); this is the only instance, so none of them is under way.
  if (!stateless) remove_stale_state_files(state_dir);

  // 4-5. The settings, with an installation identifier from the first start.
  SettingsRead read = read_settings_checked(state_dir);
  Settings settings = std::move(read.settings);
  if (stateless) {
    // The user's choice is not known: no consent is assumed.
    settings.telemetry = false;
  } else if (read.unreadable) {
    // The defaults say nothing of what the user chose: no consent is taken
    // from a file that could not be read, and nothing is written over it.
    settings.telemetry = false;
    // Another account's file (a link to it, say) could hold anything: a
    // relay list of its choosing, a consent the user never gave.
    log::warn(log::target::desktop,
              "settings: {} {} ({}): running with the defaults, the usage report off for this run; the file is "
              "left as it is",
              debug_quoted((*dir / "settings.json").string()), read.foreign ? "is not used" : "cannot be read",
              log_safe(*read.unreadable));
  }
  // The one path of every settings write from here on; the exit waits
  // for what goes through it.
  auto writer = std::make_shared<SettingsWriter>(state_dir, options.file_hooks);
  if (settings.install_id.empty()) {
    settings.install_id = new_install_id();
    // When it cannot be written (the writer logs why), the identifier
    // holds for this run only.
    if (!read.unreadable)
      (void)writer->write([&](Settings& s) { s.install_id = settings.install_id; }, "the installation identifier");
  }

  // 6. The stored relay list, checked again.
  if (!settings.relays.empty() && !set_relay_list(settings.relays))
    log::warn(log::target::state, "stored relay list ignored: {}", log_safe(joined(settings.relays)));

  // 7-11. The session, the DNS control with an earlier run's backups and
  // the two clients.
  SharedStateInit init{state_dir,
                       create_dns_control(state_dir, settings.disconnect_mode, options.make_backend()),
                       settings,
                       read_session_token(state_dir),
                       build_service_client(options.service_base_url, options.service_roots),
                       build_public_ip_client(options.service_roots),
                       options.file_hooks,
                       std::move(show_connected),
                       std::move(writer),
                       stateless};
  return std::make_shared<SharedState>(std::move(init));
}

Status setup_app(App& app, std::uint64_t generation, const SetupOptions& options) {
  // The tray picture follows every write of the connected flag; the icon
  // is looked up at each write, so it may come after the state.
  auto made = setup_state(options, [&app](bool on) { show_connected(app, on); });
  if (!made) return fail(made.error());
  auto state = *made;
  // 12. From here on every command and handler finds it.
  app.manage(state);

  // 13-16. The mascot's check item, the tray menu and the icon; first
  // the picture folders of killed runs.
  remove_stale_tray_folders();
  if (auto tray = build_tray(app, {}); !tray) return fail(tray.error());
  // 17. Closing main hides it; the pop-up hides when it loses the focus.
  attach_window_handlers(app);
  // 18.
  if (const char* home = std::getenv("HOME")) move_old_login_entry(home, app.autostart());

  // 19. The background tasks, detached, in this order.
  if (!options.start_tasks || options.runtime == nullptr) return {};
  Runtime& runtime = *options.runtime;
  auto watch = app_watch_context(app, state, runtime, generation);
  start_ip_watch(runtime, watch, options.ip_watch);  // 1. the IP watch
  start_route_monitor(runtime, watch);               // 2. the route monitor
  start_alerts_task(runtime, watch);                 // 3. the alerts
  // 4. the usage report, only while the log folder resolves now; its
  // reading position is managed too, for set_telemetry.
  if (auto logs = log_dir()) {
    auto position = std::make_shared<UsageReportPosition>(state->config_dir, *logs / "mqp4.log");
    app.manage(position);
    start_usage_report(runtime, watch, std::move(position));
  }
  runtime.spawn(startup_task(state, runtime.blocking(), connected_sink(state)));  // 5. the reconciliation
  return {};
}

Status basic_setup(App& app, std::uint64_t generation, std::function<std::unique_ptr<DnsBackend>()> make_backend) {
  SetupOptions options;
  options.make_backend = std::move(make_backend);
  options.start_tasks = false;
  return setup_app(app, generation, options);
}

}  // namespace kavro
