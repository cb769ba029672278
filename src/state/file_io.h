#pragma once
// Small whole-file helpers for the state files in the configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"  // the error texts below
#include "platform/result.h"

namespace kavro {

// The whole file; the error is the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file in one step: the bytes go to a new temporary file in the
// same folder, created with mode 0600, which is then renamed over path.  A
// failure leaves the earlier file as it was.  The error is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kavro
