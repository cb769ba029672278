#include "state/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "state/file_io.h"

namespace kavro {
namespace {

std::optional<std::filesystem::path> base_dir(const char* xdg_value, const char* home,
                                              const char* home_relative) {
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

Status create_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  // Checked and mended through one descriptor, so what is checked is what
  // gets the mode.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat info{};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (const mode_t kept = info.st_mode & 0700; (info.st_mode & 07777) != kept && ::fchmod(fd, kept) != 0) {
    // Group and other bits (and set-id or sticky bits) go; the owner's
    // bits stay as they are, so a folder the user made read-only stays so.
    error = errno;
  }
  ::close(fd);
  if (error != 0) return fail(os_error_text(error));
  return {};
}

}  // namespace kavro
