#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kavro {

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
