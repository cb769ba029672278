#include "platform/base/debug_text.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(DebugText, QuotesAndEscapes) {
  EXPECT_EQ(debug_quoted("1.2.3.4"), "\"1.2.3.4\"");
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(debug_quoted(std::string_view("\r\t\0\x7f", 4)), "\"\\r\\t\\0\\u{7f}\"");
}

}  // namespace
}  // namespace kavro
