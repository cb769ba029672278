#pragma once
// The command handlers, one group per file.  Each reads its arguments,
// takes what it uses and writes its start line (when it has one) before
// any other work.  Handlers whose work comes with a later part of the
// client end in `not_available` right after that: their bodies go there.
#include "app/commands/command.h"

namespace kavro {

class App;

// Whether the login-autostart entry is enabled; false when that cannot be
// told.
bool launch_at_login_enabled(const App& app);

}  // namespace kavro

namespace kavro::commands {

// state_commands.cpp (tasks): the app-state view.
Task<CommandResult> get_app_state(CommandContext ctx);
// A fresh snapshot as the app-state view's JSON, or the snapshot's failure.
Task<CommandResult> view_answer(CommandContext& ctx, std::shared_ptr<SharedState> state);
Task<CommandResult> refresh_state(CommandContext ctx);

// connection_commands.cpp (tasks): switching the system DNS, the cache.
Task<CommandResult> toggle_connection(CommandContext ctx);
Task<CommandResult> flush_dns(CommandContext ctx);

// sign_in_commands.cpp: signing in and out (tasks; the cancel on the main thread).
Task<CommandResult> login_user(CommandContext ctx);
Task<CommandResult> phone_login_send(CommandContext ctx);
Task<CommandResult> phone_login_verify(CommandContext ctx);
Task<CommandResult> browser_login_start(CommandContext ctx);
Task<CommandResult> browser_login_poll(CommandContext ctx);
void browser_login_cancel(CommandContext& ctx);
Task<CommandResult> logout_user(CommandContext ctx);

// account_commands.cpp (tasks): the address list and the exit hub.
Task<CommandResult> remove_ip(CommandContext ctx);
Task<CommandResult> replace_quota_ip(CommandContext ctx);
Task<CommandResult> switch_exit_hub(CommandContext ctx);

// settings_commands.cpp (main thread): the user's settings.
void set_auto_replace(CommandContext& ctx);
void set_disconnect_mode(CommandContext& ctx);
void set_telemetry(CommandContext& ctx);
void set_notifications(CommandContext& ctx);
void set_ui_language(CommandContext& ctx);
void get_launch_at_login(CommandContext& ctx);
void set_launch_at_login(CommandContext& ctx);

// utility_commands.cpp (main thread).
void test_notification(CommandContext& ctx);
void client_log(CommandContext& ctx);
void open_log_dir(CommandContext& ctx);
void get_platform(CommandContext& ctx);

// window_commands.cpp (main thread): the windows' sizes.
void set_window_mode(CommandContext& ctx);
void set_tray_height(CommandContext& ctx);
void show_main_window(CommandContext& ctx);

// path_monitor_command.cpp (main thread): the route chart's figures.
void get_path_monitor(CommandContext& ctx);

// pet_commands.cpp (main thread): the desktop mascot.
void pet_windows(CommandContext& ctx);
void pet_ready(CommandContext& ctx);
void pet_set_interactive(CommandContext& ctx);
void pet_cursor(CommandContext& ctx);
void pet_view(CommandContext& ctx);
void pet_hide(CommandContext& ctx);
void set_desktop_pet(CommandContext& ctx);

}  // namespace kavro::commands
