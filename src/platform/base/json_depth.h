#pragma once
// How deep arrays and objects nest in a JSON text, counted before it is
// parsed (see json_parse.h).
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// The deepest nesting of arrays and objects taken.  The service's replies,
// the pages' messages and the stored files stay within a handful of levels.
inline constexpr int kMaxJsonDepth = 64;

// An error text when arrays and objects in the text nest deeper than
// max_depth; none otherwise.  Brackets inside strings do not count.  The
// text need not be valid JSON: a parser that stops at its first error never
// gets deeper than this count.
std::optional<std::string> json_nesting_error(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace kavro
