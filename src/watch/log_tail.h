#pragma once
// Reading the lines that the program wrote to its own log file since a
// remembered position, for the usage report.  The logger writes the file at
// the same time and starts it afresh (a new file) when it grows too big.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kavro {

// Which file a path led to: a file started afresh under the same name is
// another file, whatever its size.  A file system may hand the deleted
// file's inode number straight to the new one, so its birth time counts
// too where the file system keeps one (zero where it does not).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born_s = 0;
  std::uint32_t born_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct LogFileState {
  std::uint64_t size = 0;
  FileIdentity identity;
};

// The log file's size and identity now (of a symbolic link at path: the
// link's own, never what it leads to); none when it cannot be looked at.
std::optional<LogFileState> look_at_log_file(const std::filesystem::path& path);

struct LogTailLimits {
  // A backlog larger than this is skipped but for the last window.
  std::uint64_t backlog = 262144;
  // The most bytes read at once.
  std::size_t window = 49152;
  // The most lines taken at once.
  std::size_t lines = 300;
};

struct LogTail {
  std::vector<std::string> lines;    // valid UTF-8, trailing white space removed, none blank
  std::uint64_t offset = 0;          // where the next read starts
  std::optional<FileIdentity> file;  // the file read
};

// The complete lines after `offset` in the file at `path`.  Reading starts
// at 0 when the file is shorter than the offset or is not the file
// `known` (when given); a backlog over the limit is skipped to the last
// window, whose first (cut) line is dropped.  Bytes after the last line
// feed stay unread, unless they fill the whole window (a line too long to
// ever be taken is passed over).  An error when the file cannot be opened,
// sought or read, or is not the user's own regular file (a symbolic link,
// a FIFO, another account's file: the checks of platform/own_file.h).
Result<LogTail> read_log_tail(const std::filesystem::path& path, std::uint64_t offset,
                              std::optional<FileIdentity> known, const LogTailLimits& limits = {});

// The line without the session token (when given), without the credential
// after "Bearer " and without the value given for a password, each
// replaced by a mark.  The usage report sends no secret, whatever was
// logged.
std::string without_secrets(std::string_view line, const std::optional<std::string>& token);

}  // namespace kavro
