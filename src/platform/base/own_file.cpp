/*
 * Opens a file through one descriptor and checks that same descriptor with fstat, so no other file
 * can be swapped in between the check and the use. Open failures are sorted into the
 * OwnFileRefusal kinds, and any file that is not a regular file, or is not owned by the effective
 * uid, is refused. read_own_file builds on open_own_file and read_to_end, bounding the size before
 * and during the read. Every refusal closes the descriptor it opened; on success open_own_file
 * hands it to the caller.
 */
#include "platform/base/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "platform/base/os_error.h"
#include "platform/base/private_folder.h"

namespace kavro {
namespace {

std::unexpected<OwnFileRefusal> refuse(OwnFileRefusal::Kind kind, std::string text) {
  return std::unexpected(OwnFileRefusal{kind, std::move(text)});
}

// What stands where a regular file should, about it as "it".
std::string not_a_file_text(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  return "it is not a regular file";
}

}  // namespace

Checked<int, OwnFileRefusal> open_own_file(const std::filesystem::path& path, int flags, Links links, mode_t mode) {
  using Kind = OwnFileRefusal::Kind;
  // With O_NONBLOCK, opening a FIFO for writing with no reader fails with ENXIO instead of
  // waiting, and opening one for reading returns at once, so the fstat below can refuse it.
  const int extra = O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags | extra, mode);
  if (fd < 0) {
    const int error = errno;
    // ENOTDIR means a part of the path is not a folder, which counts as the file being missing.
    if (error == ENOENT || error == ENOTDIR) return refuse(Kind::Missing, os_error_text(error));
    // O_NOFOLLOW's answer to a link.
    if (error == ELOOP && links == Links::Refuse) return refuse(Kind::Link, "it is a symbolic link");
    // A FIFO opened for writing without a reader, a device without its
    // hardware.
    if (error == ENXIO || error == ENODEV) {
      struct stat info {};
      // The entry is looked at the way open saw it, with lstat when links are refused; if that
      // look fails too, the open's own error text is kept.
      const int looked = links == Links::Refuse ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
      return refuse(Kind::NotAFile, looked == 0 ? not_a_file_text(info.st_mode) : os_error_text(error));
    }
    return refuse(Kind::Unreadable, os_error_text(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return refuse(Kind::Unreadable, os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return refuse(Kind::NotAFile, not_a_file_text(info.st_mode));
  }
  if (info.st_uid != ::geteuid()) {
    ::close(fd);
    return refuse(Kind::Foreign, fmt::format("it belongs to another account ({})", account_text(info.st_uid)));
  }
  // Blocking again: a regular file's reads and writes never wait on it,
  // and the caller's own calls then behave as usual.
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

Checked<std::string, OwnFileRefusal> read_own_file(const std::filesystem::path& path, Links links,
                                                   std::size_t limit) {
  using Kind = OwnFileRefusal::Kind;
  auto opened = open_own_file(path, O_RDONLY, links);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = *opened;
  const auto too_big = [&] {
    ::close(fd);
    return refuse(Kind::TooBig, fmt::format("it holds more than {} bytes", limit));
  };
  struct stat info {};
  // When fstat fails, this early check is skipped and only the bound on the read applies.
  if (::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > limit) return too_big();
  // A file that grows while it is read is held to the same bound.
  auto text = read_to_end(fd, limit);
  if (!text && text.error() == EFBIG) return too_big();
  ::close(fd);
  if (!text) return refuse(Kind::Unreadable, os_error_text(text.error()));
  return std::move(*text);
}

Checked<std::string, int> read_to_end(int fd, std::size_t limit) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return text;
    // The total is checked before appending, so the text never exceeds limit. With limit 10000,
    // 8192 bytes read and then 2000 more gives 10192, which is EFBIG; a file of exactly limit
    // bytes passes, because the final read returns 0.
    if (text.size() + static_cast<std::size_t>(got) > limit) return std::unexpected(EFBIG);
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace kavro
