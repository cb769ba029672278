#include "watch/unicode_text.h"

#include <cstdint>

namespace kavro {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the well-formed character at `at`, or the length of its
// ill-formed part (at least 1) with ok false.
struct Step {
  std::size_t length;
  bool ok;
};

Step step_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t tail = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    tail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    tail = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    tail = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= tail; ++k) {
    if (at + k >= bytes.size()) return {k, false};
    const unsigned char c = byte(at + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {tail + 1, true};
}

// The character that ends just before `end` in valid UTF-8, and its start.
char32_t last_char(std::string_view text, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = end - start;
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = start + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return c;
}

}  // namespace

std::string lossy_utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (step.ok) out.append(bytes.substr(at, step.length));
    else out.append(kReplacement);
    at += step.length;
  }
  return out;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_white_space(last_char(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_end(text);
  std::size_t at = 0;
  while (at < text.size()) {
    const Step step = step_at(text, at);
    if (!step.ok) break;
    char32_t c = 0;
    std::size_t start = 0;
    c = last_char(text, at + step.length, start);
    if (!is_white_space(c)) break;
    at += step.length;
  }
  return text.substr(at);
}

}  // namespace kavro
