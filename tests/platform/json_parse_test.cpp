#include <gtest/gtest.h>

#include <string>

#include "platform/json_parse.h"

namespace kavro {
namespace {

std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"at the limit", nested(kMaxJsonDepth), true},
      {"one level over", nested(kMaxJsonDepth + 1), false},
      {"objects count as levels", [] {
         std::string s;
         for (int i = 0; i <= kMaxJsonDepth; ++i) s += R"({"a":)";
         return s + "1" + std::string(kMaxJsonDepth + 1, '}');
       }(),
       false},
      {"a reply nested 50,000 levels", nested(50000), false},
      {"mixed, at the limit", [] {
         std::string s;
         for (int i = 0; i < kMaxJsonDepth / 2; ++i) s += R"({"a":[)";
         s += "1";
         for (int i = 0; i < kMaxJsonDepth / 2; ++i) s += "]}";
         return s;
       }(),
       true},
      {"brackets in strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '[') + "\", 1]", true},
      {"closing brackets in strings do not lower the count",
       "[\"]]]]\"," + nested(kMaxJsonDepth) + "]", false},
      {"not JSON", "{\"a\":", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    EXPECT_EQ(value.has_value(), c.ok) << c.name;
    auto ordered = parse_ordered_json(c.text);
    EXPECT_EQ(ordered.has_value(), c.ok) << c.name;
  }
  auto refused = parse_json(nested(50000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The JSON text nests arrays and objects more than 64 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(3), 2), "The JSON text nests arrays and objects more than 2 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(2), 2), std::nullopt);
}

}  // namespace
}  // namespace kavro
