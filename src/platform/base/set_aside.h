#pragma once
// What stands where one of the program's files belongs and cannot serve as
// it (a settings file that does not parse, a link or a folder where the
// lock file goes) is moved aside, never deleted: the user may want it
// back.
#include <filesystem>

#include "platform/base/result.h"

namespace kavro {

// Renames whatever is at path (a file, a link, a folder) to the first free
// name of path.bad, path.bad.1, ... up to path.bad.999, never over an
// existing entry; the new name.  Nothing at path: the system's error
// (ENOENT's text).
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

}  // namespace kavro
