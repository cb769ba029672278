#include "app/commands/command_table.h"

#include <algorithm>
#include <array>

#include "app/commands/handlers.h"

namespace kavro {
namespace {

constexpr CommandEntry task(std::string_view name, TaskHandler handler) {
  return {name, Runs::Task, nullptr, handler};
}
constexpr CommandEntry on_main(std::string_view name, MainHandler handler) {
  return {name, Runs::Main, handler, nullptr};
}

using namespace commands;

const std::array kCommands = {
    task("get_app_state", get_app_state),
    task("refresh_state", refresh_state),
    task("toggle_connection", toggle_connection),
    task("flush_dns", flush_dns),
    task("login_user", login_user),
    task("phone_login_send", phone_login_send),
    task("phone_login_verify", phone_login_verify),
    task("browser_login_start", browser_login_start),
    task("browser_login_poll", browser_login_poll),
    on_main("browser_login_cancel", browser_login_cancel),
    task("logout_user", logout_user),
    task("remove_ip", remove_ip),
    task("replace_quota_ip", replace_quota_ip),
    task("switch_exit_hub", switch_exit_hub),
    on_main("set_auto_replace", set_auto_replace),
    on_main("set_window_mode", set_window_mode),
    on_main("set_disconnect_mode", set_disconnect_mode),
    on_main("set_telemetry", set_telemetry),
    on_main("set_notifications", set_notifications),
    on_main("test_notification", test_notification),
    on_main("set_ui_language", set_ui_language),
    on_main("get_launch_at_login", get_launch_at_login),
    on_main("set_launch_at_login", set_launch_at_login),
    on_main("client_log", client_log),
    on_main("open_log_dir", open_log_dir),
    on_main("set_tray_height", set_tray_height),
    on_main("get_path_monitor", get_path_monitor),
    on_main("get_platform", get_platform),
    on_main("show_main_window", show_main_window),
    on_main("pet_windows", pet_windows),
    on_main("pet_ready", pet_ready),
    on_main("pet_set_interactive", pet_set_interactive),
    on_main("pet_cursor", pet_cursor),
    on_main("pet_view", pet_view),
    on_main("pet_hide", pet_hide),
    on_main("set_desktop_pet", set_desktop_pet),
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandEntry& e) { return e.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace kavro
