#include "watch/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/os_error.h"
#include "platform/base/own_file.h"
#include "platform/base/utf8_text.h"

namespace kavro {

namespace {

// The log file as the logger keeps it: the user's own regular file, never
// a link (to another account's file, say) nor a FIFO that would hold the
// reader.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) {
    auto opened = open_own_file(path, O_RDONLY, Links::Refuse);
    if (opened) fd_ = *opened;
    else refusal_ = std::move(opened.error().text);
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  // Why there is no descriptor, about the file as "it".
  const std::string& refusal() const { return refusal_; }

 private:
  int fd_ = -1;
  std::string refusal_;
};

// Reads up to `limit` bytes at `start`, to the end of the file at most.
Result<std::string> read_window(int fd, std::uint64_t start, std::size_t limit) {
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(os_error_text(errno));
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The characters of an RFC 6750 bearer credential.
bool is_credential_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-._~+/=", c) != nullptr;
}

// Replaces every value that follows `word` (ASCII case ignored) and
// `value_at` accepts with `mark`.  value_at gives the value's start and
// end after the word's end, or none.
template <class Find>
std::string mark_values(std::string_view text, std::string_view word, std::string_view mark, Find value_at) {
  const std::string lower = ascii_lower(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while ((from = lower.find(word, from)) != std::string::npos) {
    from += word.size();
    auto value = value_at(text, from);
    if (!value) continue;
    out.append(text.substr(copied, value->first - copied));
    out.append(mark);
    copied = from = value->second;
  }
  out.append(text.substr(copied));
  return out;
}

using Span = std::optional<std::pair<std::size_t, std::size_t>>;

// "Bearer", blanks, then the credential.
Span bearer_value(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i == at) return std::nullopt;
  std::size_t end = i;
  while (end < text.size() && is_credential_char(text[end])) ++end;
  if (end == i) return std::nullopt;
  return std::pair(i, end);
}

// "password", a closing quote, then ":" and a quoted value (JSON and the
// like) or "=" and a quoted or bare value (forms and queries).  A bare
// word after ":" is taken for prose ("wrong password: try again").
Span password_value(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::nullopt;
  const bool bare_allowed = text[i] == '=';
  ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '"' || text[i] == '\'') {
    const char quote = text[i++];
    std::size_t end = i;
    while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    return end == i ? std::nullopt : Span(std::pair(i, end));
  }
  if (!bare_allowed) return std::nullopt;
  std::size_t end = i;
  while (end < text.size() && !is_blank(text[end]) && std::strchr(",&;})\"'", text[end]) == nullptr) ++end;
  return end == i ? std::nullopt : Span(std::pair(i, end));
}

// The size and identity of what `dir_fd`/`path` names (an open file with
// AT_EMPTY_PATH and an empty path).
std::optional<LogFileState> file_state(int dir_fd, const char* path, int flags) {
  struct statx info {};
  if (::statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
  LogFileState state;
  state.size = info.stx_size;
  state.identity.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
  state.identity.inode = info.stx_ino;
  if (info.stx_mask & STATX_BTIME) {
    state.identity.born_s = info.stx_btime.tv_sec;
    state.identity.born_ns = info.stx_btime.tv_nsec;
  }
  return state;
}

}  // namespace

std::optional<LogFileState> look_at_log_file(const std::filesystem::path& path) {
  return file_state(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<LogTail> read_log_tail(const std::filesystem::path& path, std::uint64_t offset,
                              std::optional<FileIdentity> known, const LogTailLimits& limits) {
  OpenFile file(path);
  if (file.fd() < 0) return fail(file.refusal());

  LogTail tail;
  std::uint64_t size = 0;
  // Size and identity come from the open file itself, so they describe the
  // bytes read below even when the logger starts a new file meanwhile.
  if (auto state = file_state(file.fd(), "", AT_EMPTY_PATH)) {
    size = state->size;
    tail.file = state->identity;
  }
  const bool same_file = !known || (tail.file && *tail.file == *known);
  std::uint64_t start = same_file && offset <= size ? offset : 0;
  bool drop_first = false;
  if (size - start > limits.backlog) {
    start = size - std::min<std::uint64_t>(limits.window, size);
    drop_first = true;
  }

  auto window = read_window(file.fd(), start, limits.window);
  if (!window) return fail(window.error());
  const std::string_view bytes = *window;

  std::size_t looked_at = 0;  // bytes up to the line feed of the last line looked at
  bool first = true;
  while (tail.lines.size() < limits.lines) {
    const std::size_t feed = bytes.find('\n', looked_at);
    if (feed == std::string_view::npos) break;
    const std::string text = lossy_utf8(bytes.substr(looked_at, feed - looked_at));
    const std::string_view line = trim_unicode_space_end(text);
    looked_at = feed + 1;
    if (!line.empty() && !(first && drop_first)) tail.lines.emplace_back(line);
    first = false;
  }
  if (looked_at == 0 && bytes.size() == limits.window) looked_at = bytes.size();
  tail.offset = start + looked_at;
  return tail;
}

std::string without_secrets(std::string_view line, const std::optional<std::string>& token) {
  std::string out(line);
  if (token && !token->empty()) {
    std::string replaced;
    std::size_t copied = 0;
    for (std::size_t at = out.find(*token); at != std::string::npos; at = out.find(*token, copied)) {
      replaced.append(out, copied, at - copied).append("[token]");
      copied = at + token->size();
    }
    out = replaced.append(out, copied);
  }
  out = mark_values(out, "bearer", "[token]", bearer_value);
  return mark_values(out, "password", "[hidden]", password_value);
}

}  // namespace kavro
