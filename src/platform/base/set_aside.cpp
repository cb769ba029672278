#include "platform/base/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/os_error.h"

namespace kavro {

Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  for (int n = 0; n < 1000; ++n) {
    auto bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) return bad;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without RENAME_NOREPLACE: a hard link fails on an
      // existing name just the same (a folder cannot be linked: it stays).
      if (::link(path.c_str(), bad.c_str()) == 0) {
        ::unlink(path.c_str());
        return bad;
      }
      error = errno;
    }
    if (error != EEXIST) return fail(os_error_text(error));
  }
  return fail("no free name to set " + path.filename().string() + " aside");
}

}  // namespace kavro
