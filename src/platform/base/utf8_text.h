#pragma once
// The one text layer: UTF-8 text from outside (pages, the service, other
// programs, files) walked one character (Unicode scalar value) at a time,
// checked, made valid, trimmed of Unicode white space, made safe for logs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// The character that starts at `pos`, and `pos` moved past it; none for a
// byte that does not start a well-formed character (then `pos` moves one
// byte).
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos);

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_utf8(std::string_view text);

// The bytes as UTF-8, each maximal ill-formed part (a byte that cannot
// start a character, or the start of a character cut short) replaced by
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// Valid UTF-8 without Unicode white space at both ends, or at its end.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// The first `limit` characters (a malformed byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t limit);

// Outside text made safe for one log record: CR, LF, tab and the other
// control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and malformed bytes are written as escapes, so the text can
// neither end the record nor start a forged one.
std::string log_safe(std::string_view text);

}  // namespace kavro
