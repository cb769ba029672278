#pragma once
// Small whole-file helpers for the state files in the configuration folder.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/os_error.h"  // the error texts below
#include "platform/base/own_file.h"
#include "platform/base/result.h"

namespace kavro {

// The whole file; the error is the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Why a state file (settings, session, DNS backups) gives nothing: the
// checks of the user's own files (platform/own_file.h).
using StateFileRefusal = OwnFileRefusal;

// The most a state file may weigh: settings.json holds under a kilobyte, a
// session token a few kilobytes, a DNS backup a few hundred bytes per
// network configuration.  A bigger file is none of the program's (or one
// gone wrong) and is refused unread, as a file that does not parse is.
inline constexpr std::size_t kStateFileLimit = 1024 * 1024;

// The whole file at path (symbolic links followed), when it is a regular
// file of this process's user (its effective uid) of at most
// kStateFileLimit bytes.  What another account owns could say anything (a
// relay list, a token, DNS servers to put back) and can change at any
// time, so it is refused whatever its mode.  Owner, size and content are
// read through one descriptor; a FIFO in the file's place never blocks.
Checked<std::string, StateFileRefusal> read_state_file(const std::filesystem::path& path);

// Whether the file at path (a link: the file it leads to) belongs to
// another account.  False when there is none.
bool foreign_file(const std::filesystem::path& path);

// Deletes the state file at path.  Another account's file, or a link of
// the user's to one, stays where it is: the refusal to use it says it is
// left as it is.  Nothing to delete and a failure are not looked at.
void remove_state_file(const std::filesystem::path& path);

// What a write does between its steps.  Empty in the program; tests stand
// in a slow disk (a sync that takes long) or a process killed mid-write.
struct FileWriteHooks {
  // Runs once the bytes are in the temporary file, before it is synced.
  std::function<void(const std::filesystem::path& temporary)> before_sync;
};

// Replaces the file in one step: the bytes go to a new temporary file in the
// same folder ("." + the file's name + "." + six random characters),
// created with mode 0600, which is then renamed over the file.  When path
// is a symbolic link, the file it leads to is replaced that way, beside
// itself, and the link stays.  A file of another account is never
// replaced (the error says so).  A failure leaves the earlier file as it
// was.  The error is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const FileWriteHooks& hooks = {});

// Deletes what writes of the named files (names in dir) left behind when
// the process ended in the middle: the regular files of this user whose
// names have the temporaries' form.  Only for a folder no other running
// process writes these files in.  The paths it removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& dir,
                                                            std::span<const std::string_view> names);

}  // namespace kavro
