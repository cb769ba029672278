#pragma once
// Byte-level checks and cuts of text in the ASCII range; other bytes
// (UTF-8 sequences among them) pass through as ordinary characters.
#include <string_view>
#include <vector>

namespace kavro {

// An ASCII control character: below 0x20, or DEL.
constexpr bool is_control_character(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool has_control_characters(std::string_view text);

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The text without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);
// The runs of the text between ASCII white space; none for a blank text.
std::vector<std::string_view> split_ascii_words(std::string_view text);

}  // namespace kavro
