// The one UTF-8 text layer: what counts as well-formed, the lossy reading
// of program and service output, trimming, and text made safe for the log.
#include "platform/base/utf8_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavro {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Utf8Text, WellFormedMeansShortestFormAndNoSurrogates) {
  struct Case {
    std::string bytes;
    bool well_formed;
    std::optional<char32_t> first;  // what next_char reads at 0
  };
  const Case cases[] = {
      {"a", true, U'a'},
      {"\x7F", true, U'\x7F'},
      {"\xC2\x80", true, U'\u0080'},  // smallest two-byte form
      {"\xDF\xBF", true, U'\u07FF'},
      {"\xE0\xA0\x80", true, U'\u0800'},          // smallest three-byte form
      {"\xED\x9F\xBF", true, U'\uD7FF'},          // just below the surrogates
      {"\xEE\x80\x80", true, U'\uE000'},          // just above them
      {"\xF0\x90\x80\x80", true, U'\U00010000'},  // smallest four-byte form
      {"\xF4\x8F\xBF\xBF", true, U'\U0010FFFF'},  // the last code point
      {"\xC0\x80", false, std::nullopt},          // overlong NUL
      {"\xC1\xBF", false, std::nullopt},          // overlong two-byte form
      {"\xE0\x80\xAF", false, std::nullopt},      // overlong three-byte '/'
      {"\xE0\x9F\xBF", false, std::nullopt},      // overlong U+07FF
      {"\xF0\x80\x80\xAF", false, std::nullopt},  // overlong four-byte '/'
      {"\xF0\x8F\xBF\xBF", false, std::nullopt},  // overlong U+FFFF
      {"\xED\xA0\x80", false, std::nullopt},      // high surrogate U+D800
      {"\xED\xBF\xBF", false, std::nullopt},      // low surrogate U+DFFF
      {"\xF4\x90\x80\x80", false, std::nullopt},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, std::nullopt},
      {"\x80", false, std::nullopt},          // a lone continuation byte
      {"\xE2\x82", false, std::nullopt},      // cut short
      {"\xE2\x28\xA1", false, std::nullopt},  // a bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.bytes), c.well_formed) << ::testing::PrintToString(c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(next_char(c.bytes, pos), c.first) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.first ? c.bytes.size() : 1u) << "a malformed byte is stepped over alone";
  }
}

TEST(Utf8Text, LossyReadingReplacesEachIllFormedPartOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = kReplacement;
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9 \xD9\x81", "\xC3\xA9 \xD9\x81"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\x80"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut short at the end
      {"\xE2\x82", r},  // cut short: one replacement for the prefix
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\xED\xA0\x80", times(r, 3)},      // a surrogate
      {"\xC0\xAF", times(r, 2)},          // overlong
      {"\xF4\x90\x80\x80", times(r, 4)},  // above U+10FFFF
      {"\xF5\x80", times(r, 2)},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space_end("a b \t\r\u00a0\u2003\u3000"), "a b");
  EXPECT_EQ(trim_unicode_space("\u2028 x y\u0085"), "x y");
  EXPECT_EQ(trim_unicode_space_end("\u200c"), "\u200c") << "a joiner control is no white space";
  EXPECT_EQ(trim_unicode_space(" \t "), "");
}

TEST(Utf8Text, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("\xD9\x81\xD8\xA7x", 2), "\xD9\x81\xD8\xA7");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xFF\xFEz", 2), "\xFF\xFE") << "a malformed byte counts as one";
}

TEST(Utf8Text, LogSafeTextCannotEndOrForgeARecord) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"plain \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "plain \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[31m", "\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"nel\xC2\x85"
       "x",
       "nel\\u{0085}x"},  // C1 NEXT LINE
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u{2028}ps\\u{2029}"},
      {"bad\xFFz", "bad\\xffz"},
      {"sur\xED\xA0\x80", "sur\\xed\\xa0\\x80"},  // no surrogate passes whole
      {"long\xC0\x8A", "long\\xc0\\x8a"},         // nor an overlong LF
      {"\xE2\x80\x8C", "\xE2\x80\x8C"},           // a zero-width non-joiner stays
  };
  for (const auto& c : cases) EXPECT_EQ(log_safe(c.text), c.logged) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace kavro
