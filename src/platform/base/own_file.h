#pragma once
// Files that must be the user's own: the state files in the configuration
// folder and the log file.  What another account owns could say anything
// and can change at any time; a FIFO or a device in a file's place must not
// hang whoever opens it; a file of unbounded size must not hold the start.
// One set of checks for all of them, made through the descriptor that is
// then used, so what is checked is what is read or written.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/base/result.h"

namespace kavro {

// Why a file gives nothing.
struct OwnFileRefusal {
  enum class Kind {
    Missing,     // no such file (or a folder on the way is missing)
    NotAFile,    // a folder, a FIFO, a device, ...
    Link,        // a symbolic link where links are refused
    Unreadable,  // there, but the system refuses to open or read it
    Foreign,     // another account's file: never taken for the user's
    TooBig,      // more bytes than a file of its kind ever holds
  };
  Kind kind = Kind::Missing;
  // What is wrong, about the file as "it": the system's error text, "it
  // is a symbolic link", "it is a FIFO", "it belongs to another account
  // (root, uid 0)" or "it holds more than 1048576 bytes".
  std::string text;
};

enum class Links { Follow, Refuse };

// A descriptor of the file at path, opened with `flags` (O_CLOEXEC and
// O_NONBLOCK are added: a FIFO in the file's place must not hang the
// caller; O_CREAT makes a missing file with `mode`), when it is a regular
// file of this process's user (its effective uid).  With Links::Refuse a
// symbolic link at path is refused, whatever it leads to.  The caller
// closes the descriptor.
Checked<int, OwnFileRefusal> open_own_file(const std::filesystem::path& path, int flags, Links links,
                                           mode_t mode = 0600);

// The whole file at path when open_own_file(O_RDONLY) takes it and it
// holds at most `limit` bytes; a longer one is refused unread (TooBig),
// also when it grows while it is read.
Checked<std::string, OwnFileRefusal> read_own_file(const std::filesystem::path& path, Links links, std::size_t limit);

// What is left of an open descriptor, read to its end: at most `limit`
// bytes (EFBIG past them), else the error number of the read that failed.
// The caller closes the descriptor.
Checked<std::string, int> read_to_end(int fd, std::size_t limit);

}  // namespace kavro
