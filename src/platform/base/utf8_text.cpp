/*
 * Decodes and checks UTF-8 one Unicode scalar value at a time, and builds checking, repair,
 * trimming, truncation and log escaping on that walk. next_char is the shared forward decoder: it
 * folds the lead byte's payload bits with six bits from each continuation byte and rejects
 * overlong forms, surrogates and values above U+10FFFF by the decoded value, always moving at
 * least one byte so loops over it end. step_at applies the same rules through byte ranges instead,
 * so lossy_utf8 can measure each ill-formed part and replace it with one U+FFFD. last_char decodes
 * backwards without checking, so trim_unicode_space_end relies on valid input.
 */
#include "platform/base/utf8_text.h"

#include <fmt/format.h>

#include "platform/base/ascii_text.h"

namespace kavro {

std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // pos must be below text.size(); every caller loops only while it is.
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    // 0xc0 and 0xc1 are left out of this range because they could only start an overlong two-byte
    // form.
    length = 2, value = lead & 0x1f, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xbf), 0xc0, 0xc1 or 0xf5 to 0xff cannot start a character.
    ++pos;
    return std::nullopt;
  }
  // A character cut short by the end of the text fails here, and only its lead byte is skipped.
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(pos + i);
    // Each following byte must look like 10xxxxxx; on failure only the lead is skipped, so the bad
    // byte is tried as a lead on the next call.
    if ((c & 0xc0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    // Example: E2 82 AC gives 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2c =
    // 0x20ac.
    value = (value << 6) | (c & 0x3f);
  }
  // The minimum for each length rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90
  // 80 80 gives 0x110000, and ED A0 80 gives the surrogate 0xd800.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

bool is_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next_char(text, pos)) return false;
  }
  return true;
}

namespace {

// The length of the well-formed character at `at`, or the length of its
// ill-formed part (at least 1) with ok false.
struct Step {
  std::size_t length;
  bool ok;
};

// Checks the allowed range of the second byte instead of the decoded value, so it can tell how
// many leading bytes were good. The byte that breaks the sequence is never counted and starts the
// next step.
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
    // F0 followed by 80 to 8F would be an overlong four-byte form.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= tail; ++k) {
    // The text ends after k - 1 good continuation bytes, and the k bytes seen so far become one
    // ill-formed part.
    if (at + k >= bytes.size()) return {k, false};
    const unsigned char c = byte(at + k);
    // Example: E2 82 41 gives {2, false}, so E2 82 becomes one U+FFFD, and the next step keeps 41
    // as 'A'.
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {tail + 1, true};
}

// The character that ends just before `end` in valid UTF-8, and its start.
char32_t last_char(std::string_view text, std::size_t end, std::size_t& start) {
  // end must be above 0. start backs over continuation bytes to the lead, and end - start picks
  // how many payload bits the lead gives.
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = end - start;
  // Example: text ending in C2 A0 gives length 2 and c = 0x02, then (0x02 << 6) | 0x20 = 0xA0.
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = start + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return c;
}

}  // namespace

// Valid input comes out byte for byte the same. Each ill-formed part becomes three bytes, so the
// reserve is only a lower estimate.
std::string lossy_utf8(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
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

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops whole characters from the end until it meets a non-space one; empty text stays empty.
std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_unicode_white_space(last_char(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  // The front loop also stops at a malformed byte, which it does not count as space.
  text = trim_unicode_space_end(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto c = next_char(text, next);
    if (!c || !is_unicode_white_space(*c)) break;
    begin = next;
  }
  return text.substr(begin);
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  // next_char moves only by whole characters or single malformed bytes, so the cut falls between
  // characters. A limit of 0 gives an empty view.
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) next_char(text, pos);
  return text.substr(0, pos);
}

std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = next_char(text, pos);
    if (!c) {
      // Only this one byte is escaped, because next_char moved one byte; each following malformed
      // byte gets its own escape.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
    } else if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\r') {
      out += "\\r";
    } else if (*c == '\t') {
      out += "\\t";
    } else if (*c < 0x80 && is_control_character(static_cast<unsigned char>(*c))) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(*c));
    } else if ((*c >= 0x80 && *c <= 0x9f) || *c == 0x2028 || *c == 0x2029) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(*c));
    } else {
      // Anything else is copied as its original bytes.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace kavro
