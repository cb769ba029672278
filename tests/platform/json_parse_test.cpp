/*
 * Checks the JSON parsers against a nesting limit and against a parse that trims arrays. Each
 * nesting case goes through both parse_json and parse_ordered_json, and both must give the same
 * verdict. The exact refusal texts follow. The trimming cases parse with a keep count of 2,
 * compare the result with nlohmann's parse of the expected text, and check the cut flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json_parse.h"

namespace kavro {
namespace {

// Wraps inner in depth arrays: nested(3) is "[[[]]]" and nested(2, "1") is "[[1]]".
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
      {"objects count as levels",
       [] {
         std::string s;
         // Opens kMaxJsonDepth + 1 objects, one level past the limit, then closes them all.
         for (int i = 0; i <= kMaxJsonDepth; ++i) s += R"({"a":)";
         return s + "1" + std::string(kMaxJsonDepth + 1, '}');
       }(),
       false},
      {"a reply nested 50,000 levels", nested(50000), false},
      {"mixed, at the limit",
       [] {
         std::string s;
         // Each round opens two levels, an object and then an array, so the text nests 2 *
         // (kMaxJsonDepth / 2) levels, never more than the limit.
         for (int i = 0; i < kMaxJsonDepth / 2; ++i) s += R"({"a":[)";
         s += "1";
         for (int i = 0; i < kMaxJsonDepth / 2; ++i) s += "]}";
         return s;
       }(),
       true},
      {"brackets in strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '[') + "\", 1]", true},
      {"closing brackets in strings do not lower the count", "[\"]]]]\"," + nested(kMaxJsonDepth) + "]", false},
      {"not JSON", "{\"a\":", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    EXPECT_EQ(value.has_value(), c.ok) << c.name;
    auto ordered = parse_ordered_json(c.text);
    EXPECT_EQ(ordered.has_value(), c.ok) << c.name;
  }
  // The plain parse names its default limit in the refusal, while json_nesting_error takes the
  // limit as an argument. The limit is inclusive: three levels against 2 fail, two levels pass.
  auto refused = parse_json(nested(50000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The JSON text nests arrays and objects more than 64 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(3), 2), "The JSON text nests arrays and objects more than 2 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(2), 2), std::nullopt);
}

// Every array keeps its first elements, at any depth; objects and scalars
// are kept whole.
TEST(JsonParse, ListsKeepTheirFirstElements) {
  struct Case {
    const char* text;
    const char* kept;
    bool cut;
  };
  const Case cases[] = {
      {"[1,2,3,4]", "[1,2]", true},
      {"[1,2]", "[1,2]", false},
      {R"({"x":[1,2,3],"y":[4],"z":{"a":1,"b":2,"c":3}})", R"({"x":[1,2],"y":[4],"z":{"a":1,"b":2,"c":3}})", true},
      {"[[1,2,3],[4,5,6],[7]]", "[[1,2],[4,5]]", true},
      {R"([{"a":[1,2,3]},{"b":[[9,9,9]]},{"c":2}])", R"([{"a":[1,2]},{"b":[[9,9]]}])", true},
      {R"([[], {}, "s", null])", "[[],{}]", true},
      {R"({"a":{"b":[1,{"c":[1,2,3]}]}})", R"({"a":{"b":[1,{"c":[1,2]}]}})", true},
      {"7", "7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts the flag at the opposite of the expected value, which proves parse_json_keeping
    // writes it in both directions.
    bool cut = !c.cut;
    auto value = parse_json_keeping(c.text, 2, cut);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, nlohmann::json::parse(c.kept));
    EXPECT_EQ(cut, c.cut);
  }
  bool cut = false;
  EXPECT_FALSE(parse_json_keeping("[1,2,", 2, cut).has_value());
  // The nesting limit still applies when arrays are trimmed.
  EXPECT_FALSE(parse_json_keeping(nested(kMaxJsonDepth + 1), 2, cut).has_value());
}

}  // namespace
}  // namespace kavro
