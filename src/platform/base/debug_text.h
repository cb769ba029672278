#pragma once
#include <string>
#include <string_view>

namespace kavro {

// A text in the debug form used by log lines: in double quotes, with
// backslash escapes for quotes, backslashes and control characters
// (\n, \r, \t, \0, else \u{hex}).
std::string debug_quoted(std::string_view text);

}  // namespace kavro
