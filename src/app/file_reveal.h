#pragma once
// Shows a file selected in its folder, through the desktop's file manager
// on the session bus (org.freedesktop.FileManager1 ShowItems) and, when
// that fails, the desktop portal (org.freedesktop.portal.OpenURI
// OpenDirectory).  Blocks while the bus calls run: not for the main thread.
#include <chrono>
#include <filesystem>

#include "platform/base/result.h"

namespace kavro {

// `file` must be an absolute, resolved path.  The error names what each
// of the two services answered.
Status show_file_in_folder(const std::filesystem::path& file,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kavro
