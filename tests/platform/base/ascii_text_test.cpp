/*
 * Table-driven checks of three text helpers: has_control_characters, trim_ascii_space together
 * with split_ascii_words, and truncate_to_int. Each test walks an array of cases and compares the
 * helper's result with the expected value, printing the input on failure so the failing case can
 * be found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/ascii_text.h"
#include "platform/base/whole_number.h"

namespace kavro {
namespace {

TEST(AsciiText, ControlCharacters) {
  struct Case {
    std::string text;
    bool has;
  } cases[] = {
      {"", false},
      {"plain token-123_~", false},
      {"\xD8\xA7\xD8\xAA\xC2\xA0\xE2\x80\x8C", false},  // UTF-8 (NBSP, ZWNJ) is not control
      {"line\nbreak", true},
      {"tab\there", true},
      {std::string("nul\0byte", 8), true},
      {"del\x7f", true},
      {"\x1f", true},
      {" ", false},
  };
  // Space (0x20) is not a control character, while tab, line feed, NUL, 0x1f and DEL are; the
  // length-8 std::string constructor keeps the embedded NUL that a plain literal would end at.
  for (const auto& c : cases) EXPECT_EQ(has_control_characters(c.text), c.has) << testing::PrintToString(c.text);
}

TEST(AsciiText, TrimAndSplitOnAsciiWhiteSpace) {
  struct Case {
    std::string text, trimmed;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", "", {}},
      {" \t\r\n\v\f", "", {}},
      {"one", "one", {"one"}},
      {"  default-src 'self';\n", "default-src 'self';", {"default-src", "'self';"}},
      {"a\tb\n\nc", "a\tb\n\nc", {"a", "b", "c"}},
      // Bytes of other characters are never white space, even NBSP.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", {"\xC2\xA0x\xC2\xA0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_ascii_space(c.text), c.trimmed);
    // Empty and all-space input give no words, and runs of separators yield no empty words, so
    // "a\tb\n\nc" splits into exactly three.
    EXPECT_EQ(split_ascii_words(c.text), c.words);
  }
}

TEST(WholeNumber, TruncatesAndLimits) {
  constexpr int max = std::numeric_limits<int>::max();
  constexpr int min = std::numeric_limits<int>::min();
  struct Case {
    double value;
    int whole;
  } cases[] = {
      {12.9, 12},
      {-12.9, -12},
      {0.0, 0},
      {-0.5, 0},
      {std::nan(""), 0},
      {1e12, max},
      {-1e12, min},
      {std::numeric_limits<double>::infinity(), max},
      {-std::numeric_limits<double>::infinity(), min},
      {2147483647.5, max},
      {-2147483648.9, min},
  };
  // Fractions drop toward zero (-0.5 gives 0), NaN gives 0, and anything past int's range,
  // infinities and 2147483647.5 included, clamps to the nearest limit.
  for (const auto& c : cases) EXPECT_EQ(truncate_to_int(c.value), c.whole) << c.value;
}

}  // namespace
}  // namespace kavro
