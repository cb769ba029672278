#pragma once
// What earlier runs left when they were killed in the middle of a write:
// the temporaries of the state files (one may hold the session token) and
// the tray's picture folders.  Removed at start, once the single-instance
// guard holds, so that no other instance's write is under way.
#include <filesystem>

namespace kavro {

// The state files' temporaries in the configuration folder; says in the
// log what it removed.
void remove_stale_state_files(const std::filesystem::path& config_dir);

// The tray picture folders under parent (empty: their usual place); says
// in the log how many it removed.
void remove_stale_tray_folders(const std::filesystem::path& parent = {});

}  // namespace kavro
