#pragma once
// How program output becomes text: UTF-8 with invalid bytes replaced.
// White space is trimmed with the platform's trim_ascii_space.
#include <string>
#include <string_view>

namespace kavro {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kavro
