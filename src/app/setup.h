#pragma once
// The setup step of a run: the files of earlier runs become the shared
// state, the HTTP clients and the tray are built, the window handlers
// attached, an old login entry moved and the background tasks started.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/app_framework.h"
#include "platform/base/runtime.h"
#include "state/file_io.h"
#include "watch/ip_watch.h"

namespace kavro {

class DnsBackend;

struct SetupOptions {
  // Runs the background tasks; it outlives them.
  Runtime* runtime = nullptr;
  std::function<std::unique_ptr<DnsBackend>()> make_backend;
  // The service's base URL and root certificates: empty for the program's
  // own build-time values; a test build of the program gives its own.
  std::string service_base_url;
  std::string service_roots;
  // Whether the background tasks start (a test build that drives the
  // state by hand leaves them out).
  bool start_tasks = true;
  // The IP watch's wait between cycles: the program's own unless a test
  // build gives a shorter one.
  IpWatchTimings ip_watch;
  // What the state's file writes do between their steps: empty in the
  // program; a test build stands in a slow disk.
  FileWriteHooks file_hooks;
};

// The name under which earlier versions registered launch at login.
inline constexpr const char* kOldLoginEntryName = "MQP4 DNS Client";

// The setup step: called once on the main thread after the windows exist
// and before the loop; an error ends the program.
Status setup_app(App& app, std::uint64_t generation, const SetupOptions& options);

// Its first part: the start line, the folder, the settings (with the
// installation identifier), the relay list, the session, the DNS control
// and the two clients, as the shared state setup_app registers.
// show_connected is what follows its connected flag (setup_app: the tray
// picture).
Result<std::shared_ptr<class SharedState>> setup_state(const SetupOptions& options,
                                                       std::function<void(bool on)> show_connected);

// At exit, after the last write and the DNS hand-back: removes the folder
// of a run that could not use the configuration folder (what it kept
// there, a session token among it, is for this run alone); nothing for a
// run that used the configuration folder.
void remove_run_only_state(const class SharedState& state);

// When `home` holds the entry under which earlier versions started at
// login, deletes it and switches launch at login on under the current
// name (logging the outcome).
void move_old_login_entry(const std::filesystem::path& home, const Autostart* autostart);

// The shared state, the tray and the window handlers without the tasks,
// for test builds that drive the program by hand.
Status basic_setup(App& app, std::uint64_t generation, std::function<std::unique_ptr<DnsBackend>()> make_backend);

}  // namespace kavro
