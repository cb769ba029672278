#pragma once
// Where the application keeps its files: the configuration, data and log
// folders, all named after the application identifier.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/private_folder.h"
#include "platform/base/result.h"

namespace kavro {

inline constexpr std::string_view kAppId = "app.kavro.desktop";

// $XDG_CONFIG_HOME/<id> when the variable holds an absolute path, else
// $HOME/.config/<id>; none when neither can be used.
std::optional<std::filesystem::path> config_dir();
// $XDG_DATA_HOME/<id> when absolute, else $HOME/.local/share/<id>.
std::optional<std::filesystem::path> data_dir();
// data_dir()/logs.
std::optional<std::filesystem::path> log_dir();
// $XDG_CACHE_HOME/<id> when absolute, else $HOME/.cache/<id>.
std::optional<std::filesystem::path> cache_dir();
// The folder of the lock that keeps one instance per user: config_dir(),
// the folder of the files an instance keeps, whatever each session's
// runtime folder.
std::optional<std::filesystem::path> instance_dir();

// The same rules over given variable values (null: unset).
std::optional<std::filesystem::path> config_dir_from(const char* xdg_config_home, const char* home);
std::optional<std::filesystem::path> data_dir_from(const char* xdg_data_home, const char* home);
std::optional<std::filesystem::path> cache_dir_from(const char* xdg_cache_home, const char* home);

}  // namespace kavro
