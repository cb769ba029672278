#include "platform/base/log_sinks.h"

#include "platform/base/os_error.h"
#include "platform/base/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace kavro::log {
namespace {

// The log file, when it is the user's own regular file (platform/
// own_file.h): a link there is refused whatever it leads to (another
// account's file would receive the user's lines), and a FIFO never holds
// the opener.  The log holds addresses and DNS servers: only the user reads
// it.  A file left readable by others (by an older version) loses those
// bits; none is ever added.  `empty`: emptied once it is known to be ours.
Checked<int, OwnFileRefusal> open_for_append(const std::filesystem::path& path, bool empty = false) {
  auto opened = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND, Links::Refuse, 0600);
  if (!opened) return opened;
  const int fd = *opened;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
  if (empty) (void)::ftruncate(fd, 0);  // a file that cannot be emptied is appended to
  return fd;
}

}  // namespace

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void StreamSink::flush_() { std::fflush(stream_); }

Checked<std::shared_ptr<SizeLimitedFileSink>, OwnFileRefusal> SizeLimitedFileSink::open(
    const std::filesystem::path& path, std::uintmax_t limit) {
  auto opened = open_for_append(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int fd = *opened;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(OwnFileRefusal{OwnFileRefusal::Kind::Unreadable, os_error_text(error)});
  }
  auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size >= limit) {
    ::close(fd);
    ::unlink(path.c_str());
    auto fresh = open_for_append(path, /*empty=*/true);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    fd = *fresh;
    size = 0;
  }
  return std::shared_ptr<SizeLimitedFileSink>(new SizeLimitedFileSink(path, limit, fd, size));
}

SizeLimitedFileSink::SizeLimitedFileSink(std::filesystem::path path, std::uintmax_t limit, int fd,
                                         std::uintmax_t size)
    : path_(std::move(path)), limit_(limit), fd_(fd), size_(size) {}

SizeLimitedFileSink::~SizeLimitedFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::uintmax_t SizeLimitedFileSink::size() {
  std::lock_guard lock(mutex_);
  return size_;
}

void SizeLimitedFileSink::start_afresh() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
  auto opened = open_for_append(path_, /*empty=*/true);  // empty even if the delete failed
  fd_ = opened ? *opened : -1;
  size_ = 0;
}

void SizeLimitedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (fd_ < 0 || (size_ != 0 && size_ + line.size() > limit_)) start_afresh();
  if (fd_ < 0) return;  // the file cannot be opened now; try again with the next line
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t put = ::write(fd_, line.data() + done, line.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  size_ += done;
}

}  // namespace kavro::log
