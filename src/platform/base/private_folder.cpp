#include "platform/base/private_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/base/os_error.h"

namespace kavro {

std::string account_text(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr)
    return fmt::format("{}, uid {}", found->pw_name, uid);
  return fmt::format("uid {}", uid);
}

Status create_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("{} could not be created: {}", partial.string(), os_error_text(errno)));
  }
  // Checked and mended through one descriptor, so what is checked is what
  // gets the mode.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("it could not be opened: {}", os_error_text(errno)));
  struct stat info {};
  std::string error;
  if (::fstat(fd, &info) != 0) {
    error = fmt::format("it could not be examined: {}", os_error_text(errno));
  } else if (info.st_uid != ::geteuid()) {
    // Another account could have put anything in it, and can change it
    // at any time: it is never ours to use, whatever its mode.
    error = fmt::format("it belongs to another account ({})", account_text(info.st_uid));
  } else if (const mode_t kept = info.st_mode & 0700; (info.st_mode & 07777) != kept && ::fchmod(fd, kept) != 0) {
    // Group and other bits (and set-id or sticky bits) go; the owner's
    // bits stay as they are, so a folder the user made read-only stays so.
    error = fmt::format("its permissions could not be narrowed from {:04o} to {:04o}: {}", info.st_mode & 07777, kept,
                        os_error_text(errno));
  }
  ::close(fd);
  if (!error.empty()) return fail(std::move(error));
  return {};
}

}  // namespace kavro
