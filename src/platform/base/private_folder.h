#pragma once
// A folder only its owner may enter: the configuration and the log.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/base/result.h"

namespace kavro {

// Creates the folder and every missing parent with mode 0700.  A folder
// found must belong to this process's user (its effective uid): one of
// another account is refused and left as it is.  Of a folder of ours, only
// group and other bits (and set-id and sticky bits) are removed: permission
// is only ever taken away, so an owner's read-only folder stays read-only.
// Parents found are left as they are.  The error says which step failed,
// about the folder as "it" ("it belongs to another account (root, uid 0)"):
// the caller names the folder.
Status create_private_dir(const std::filesystem::path& dir);

// An account as the errors name it: "root, uid 0", or "uid 1234" when the
// account has no name here.
std::string account_text(uid_t uid);

}  // namespace kavro
