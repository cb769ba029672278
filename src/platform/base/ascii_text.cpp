/*
 * Byte-level ASCII helpers whose results are views into the caller's text, valid only while that
 * text lives.
 */
#include "platform/base/ascii_text.h"

#include <algorithm>

namespace kavro {

bool has_control_characters(std::string_view text) {
  // Bytes are cast to unsigned char so UTF-8 bytes compare as 0x80 and above, not as negative
  // values.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control_character(static_cast<unsigned char>(c)); });
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing space leaves i equal to start, so no empty word is added: " a  b " gives {"a",
    // "b"}.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace kavro
