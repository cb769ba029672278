#pragma once
// Text from outside (the log file, the service) as the watchers read it:
// bytes made valid UTF-8 and Unicode white space cut off.
#include <string>
#include <string_view>

namespace kavro {

// The bytes as UTF-8, each maximal ill-formed part (a byte that cannot
// start a character, or the start of a character cut short) replaced by
// U+FFFD.
std::string lossy_utf8_text(std::string_view bytes);

// Valid UTF-8 without Unicode white space (White_Space: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) at its end, or at both ends.
std::string_view trim_unicode_space_end(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kavro
