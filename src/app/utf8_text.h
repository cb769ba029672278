#pragma once
// Walking UTF-8 text one character (Unicode scalar value) at a time, for
// the texts that come from outside: pages, the service, other programs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// The character that starts at `pos`, and `pos` moved past it; none for a
// byte that does not start a well-formed character (then `pos` moves one
// byte).
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos);

// The first `limit` characters (a malformed byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t limit);

// Outside text made safe for one log record: CR, LF, tab and the other
// control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and malformed bytes are written as escapes, so the text can
// neither end the record nor start a forged one.
std::string log_safe(std::string_view text);

}  // namespace kavro
