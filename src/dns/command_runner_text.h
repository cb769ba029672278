#pragma once
// How program output becomes text: UTF-8 with invalid bytes replaced, and
// white space trimmed.
#include <string>
#include <string_view>

namespace kavro {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Trims ASCII white space at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace kavro
