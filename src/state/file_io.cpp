#include "state/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fmt/format.h>

#include "platform/base/private_folder.h"

namespace kavro {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO in place of the file must not hang the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(os_error_text(error == 0 ? EINVAL : error));
  }
  auto text = read_to_end(fd, std::numeric_limits<std::size_t>::max());
  ::close(fd);
  if (!text) return fail(os_error_text(text.error()));
  return std::move(*text);
}

Checked<std::string, StateFileRefusal> read_state_file(const std::filesystem::path& path) {
  return read_own_file(path, Links::Follow, kStateFileLimit);
}

bool foreign_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

void remove_state_file(const std::filesystem::path& path) {
  if (foreign_file(path)) return;
  ::unlink(path.c_str());
}

namespace {

// mkstemp's six characters.
constexpr std::size_t kTempSuffix = 6;

// The file a write replaces: path, or the file its chain of symbolic links
// leads to.  A chain that loops or runs too deep is an error.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return fail(os_error_text(ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return fail(os_error_text(ELOOP));
}

bool temp_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, const FileWriteHooks& hooks) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  const std::filesystem::path& file = *target;
  // Another account's file stays theirs: a link of the user's that leads
  // to it is no leave to replace it.
  if (struct stat info{}; ::stat(file.c_str(), &info) == 0 && info.st_uid != ::geteuid())
    return fail(fmt::format("{} belongs to another account ({})", file.string(), account_text(info.st_uid)));
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600 and O_EXCL.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  };
  if (::fchmod(fd, 0600) != 0) return give_up(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  if (hooks.before_sync) hooks.before_sync(temp);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  return {};
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& dir,
                                                            std::span<const std::string_view> names) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const bool ours = std::any_of(names.begin(), names.end(), [&entry](std::string_view name) {
      const std::size_t stem = name.size() + 2;  // the dots before and after the name
      return entry.size() == stem + kTempSuffix && entry[0] == '.' && entry.compare(1, name.size(), name) == 0 &&
             entry[stem - 1] == '.' &&
             std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem), entry.end(), temp_character);
    });
    if (!ours) continue;
    struct stat info {};
    // Never through a link, never a folder, never another account's file.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace kavro
