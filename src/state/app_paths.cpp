#include "state/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/os_error.h"
#include "state/file_io.h"

namespace kavro {
namespace {

std::optional<std::filesystem::path> base_dir(const char* xdg_value, const char* home, const char* home_relative) {
  if (xdg_value != nullptr) {
    std::filesystem::path xdg(xdg_value);
    if (xdg.is_absolute()) return xdg / kAppId;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / home_relative / kAppId;
}

}  // namespace

std::optional<std::filesystem::path> config_dir_from(const char* xdg_config_home, const char* home) {
  return base_dir(xdg_config_home, home, ".config");
}

std::optional<std::filesystem::path> data_dir_from(const char* xdg_data_home, const char* home) {
  return base_dir(xdg_data_home, home, ".local/share");
}

std::optional<std::filesystem::path> cache_dir_from(const char* xdg_cache_home, const char* home) {
  return base_dir(xdg_cache_home, home, ".cache");
}

std::optional<std::filesystem::path> config_dir() {
  return config_dir_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> data_dir() {
  return data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> log_dir() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

std::optional<std::filesystem::path> cache_dir() {
  return cache_dir_from(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> instance_dir() {
  // Never the runtime folder: a session without one (or with another)
  // would take its lock in another place and run a second instance over
  // the same files.
  return config_dir();
}

}  // namespace kavro
