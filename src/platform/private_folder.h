#pragma once
// A folder only its owner may enter: the configuration and the log.
#include <filesystem>

#include "platform/result.h"

namespace kavro {

// Creates the folder and every missing parent with mode 0700.  Of a folder
// found, only group and other bits (and set-id and sticky bits) are
// removed: permission is only ever taken away, so an owner's read-only
// folder stays read-only.  Parents found are left as they are.
Status create_private_dir(const std::filesystem::path& dir);

}  // namespace kavro
