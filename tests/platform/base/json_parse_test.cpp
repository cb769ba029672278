/*
 * Exercises JSON parsing: parse_json and parse_ordered_json with their nesting limit
 * kMaxJsonDepth, and parse_json_bounded, which builds only the part of a document that fits a
 * JsonBounds and records in JsonCuts which bound dropped something. The bounded tests compare the
 * kept value with nlohmann::json's parse of an expected text, check that only the expected cut
 * flag is raised, and confirm that malformed text fails even where the fault lies beyond the kept
 * part.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/json_parse.h"

namespace kavro {
namespace {

// nested(2, "1") gives "[[1]]"; with no inner text it builds empty arrays depth levels deep.
std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Exactly kMaxJsonDepth levels pass and one more fails; brackets count only outside strings,
  // honouring escaped quotes, so "]]]]" inside a string cannot offset real nesting that follows
  // it.
  const Case cases[] = {
      {"at the limit", nested(kMaxJsonDepth), true},
      {"one level over", nested(kMaxJsonDepth + 1), false},
      {"objects count as levels",
       [] {
         std::string s;
         // i runs from 0 to kMaxJsonDepth inclusive, opening kMaxJsonDepth + 1 objects, one past
         // the limit.
         for (int i = 0; i <= kMaxJsonDepth; ++i) s += R"({"a":)";
         return s + "1" + std::string(kMaxJsonDepth + 1, '}');
       }(),
       false},
      {"a reply nested 50,000 levels", nested(50000), false},
      {"mixed, at the limit",
       [] {
         std::string s;
         // Each round opens an object and an array, two levels, so kMaxJsonDepth / 2 rounds reach
         // the limit exactly when it is even.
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
  // The error text states the limit in words; json_nesting_error takes the limit as an argument,
  // so nested(3) is over 2 while nested(2) sits exactly at it.
  auto refused = parse_json(nested(50000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The JSON text nests arrays and objects more than 64 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(3), 2), "The JSON text nests arrays and objects more than 2 levels deep.");
  EXPECT_EQ(json_nesting_error(nested(2), 2), std::nullopt);
}

// Every array keeps its first elements, at any depth; objects and scalars
// are kept whole.
TEST(JsonParse, ListsKeepTheirFirstElements) {
  // With most_elements at 2, later items are dropped whole, nested arrays and objects included, so
  // "[[1,2,3],[4,5,6],[7]]" becomes "[[1,2],[4,5]]".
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
  JsonBounds two;
  two.most_elements = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonCuts cuts;
    auto value = parse_json_bounded(c.text, two, cuts);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, nlohmann::json::parse(c.kept));
    // Only the element bound is set here, so cuts.any() must agree with cuts.elements.
    EXPECT_EQ(cuts.elements, c.cut);
    EXPECT_EQ(cuts.any(), c.cut);
  }
  JsonCuts cuts;
  // Malformed or too-deep text fails even under bounds rather than returning a partial value.
  EXPECT_FALSE(parse_json_bounded("[1,2,", two, cuts).has_value());
  EXPECT_FALSE(parse_json_bounded(nested(kMaxJsonDepth + 1), two, cuts).has_value());
}

// Lists whose newest entries come last keep their last elements, at any
// depth, however long; what was let go no longer counts against the
// other bounds.
TEST(JsonParse, ListsMayKeepTheirLastElements) {
  std::string long_list = "[";
  // A thousand elements, of which only the last two, 999 and 1000, should survive.
  for (int i = 1; i <= 1000; ++i) long_list += (i > 1 ? "," : "") + std::to_string(i);
  long_list += "]";
  struct Case {
    const char* name;
    std::string text;
    const char* kept;
    bool cut;
  };
  const Case cases[] = {
      {"short", "[1,2]", "[1,2]", false},
      {"one over", "[1,2,3]", "[2,3]", true},
      {"at twice the bound", "[1,2,3,4]", "[3,4]", true},
      {"long", long_list, "[999,1000]", true},
      {"inside objects and lists", R"({"s":[[1,2,3],{"a":"x"},{"b":[4,5,6,7,8]}]})",
       R"({"s":[{"a":"x"},{"b":[7,8]}]})", true},
  };
  JsonBounds bounds;
  bounds.most_elements = 2;
  bounds.keep_last_elements = true;
  // Room for what two elements of each list hold, not for all of them.
  bounds.most_values = 14;
  bounds.most_text_bytes = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonCuts cuts;
    auto value = parse_json_bounded(c.text, bounds, cuts);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, nlohmann::json::parse(c.kept));
    EXPECT_EQ(cuts.elements, c.cut);
    EXPECT_FALSE(cuts.values || cuts.text);
  }
}

// Each bound on its own: what is kept, and which cut is reported.
TEST(JsonParse, BoundsKeepOnlyWhatLiesWithin) {
  // Starts from default JsonBounds and lets each case set a single field, so each case tests one
  // bound alone.
  auto bounds = [](auto set) {
    JsonBounds b;
    set(b);
    return b;
  };
  struct Case {
    const char* name;
    JsonBounds bounds;
    std::string text;
    std::string kept;
    // Pointer to the one JsonCuts flag the case expects to be raised.
    bool JsonCuts::*cut;
  };
  // A repeated name counts as a second member and its later value replaces the first, so
  // {"a":1,"a":2,"b":3} keeps {"a":2}. Under most_depth 2, "a":[1,[2],{"b":3}] keeps [1] because
  // the inner array and object sit at level three. Under most_values 4, the root object, the array
  // and 1 and 2 make four, so the root counts too. Under most_text_bytes 8, "ab":"cd" uses 4,
  // "ef":"ghi" would bring 9 and is dropped, and "j":"k" still fits at 6.
  const Case cases[] = {
      {"members: the first of each object", bounds([](JsonBounds& b) { b.most_members = 2; }),
       R"({"a":1,"b":{"x":1,"y":2,"z":3},"c":3})", R"({"a":1,"b":{"x":1,"y":2}})", &JsonCuts::members},
      {"members: a repeated name counts again", bounds([](JsonBounds& b) { b.most_members = 2; }),
       R"({"a":1,"a":2,"b":3})", R"({"a":2})", &JsonCuts::members},
      // Four bytes end inside a character of two, three or four bytes in
      // all but the first string and the last two.
      {"strings: cut by whole characters", bounds([](JsonBounds& b) { b.most_string_bytes = 4; }),
       R"(["abcdef","abc\u00e9","a\u06a9\u06a9","ab\u20ac","a\ud83d\ude00","ab\u00e9\u00e9","abcd"])",
       "[\"abcd\",\"abc\",\"a\xda\xa9\",\"ab\",\"a\",\"ab\xc3\xa9\",\"abcd\"]", &JsonCuts::strings},
      {"strings: a member with a longer name is dropped", bounds([](JsonBounds& b) { b.most_string_bytes = 4; }),
       R"({"longname":{"a":1},"id":"x"})", R"({"id":"x"})", &JsonCuts::strings},
      {"depth: deeper arrays and objects are dropped", bounds([](JsonBounds& b) { b.most_depth = 2; }),
       R"({"a":[1,[2],{"b":3}],"c":{"d":{}},"e":4})", R"({"a":[1],"c":{},"e":4})", &JsonCuts::depth},
      {"values: those after the last kept are dropped", bounds([](JsonBounds& b) { b.most_values = 4; }),
       R"({"a":[1,2,3],"b":{"c":1},"d":2})", R"({"a":[1,2]})", &JsonCuts::values},
      {"values: empty objects count", bounds([](JsonBounds& b) { b.most_values = 3; }), "[{},{},{},{}]", "[{},{}]",
       &JsonCuts::values},
      {"text: a member that would run over is dropped whole", bounds([](JsonBounds& b) { b.most_text_bytes = 8; }),
       R"({"ab":"cd","ef":"ghi","j":"k"})", R"({"ab":"cd","j":"k"})", &JsonCuts::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonCuts cuts;
    auto value = parse_json_bounded(c.text, c.bounds, cuts);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, nlohmann::json::parse(c.kept));
    JsonCuts only;
    // Setting only the expected flag and comparing every field checks that no other bound reported
    // a cut.
    only.*c.cut = true;
    EXPECT_EQ(cuts.elements, only.elements);
    EXPECT_EQ(cuts.members, only.members);
    EXPECT_EQ(cuts.strings, only.strings);
    EXPECT_EQ(cuts.depth, only.depth);
    EXPECT_EQ(cuts.values, only.values);
    EXPECT_EQ(cuts.text, only.text);
    // Within its bounds the same text is kept whole.
    auto whole = parse_json_bounded(c.text, JsonBounds{}, cuts);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, nlohmann::json::parse(c.text));
    EXPECT_FALSE(cuts.any());
  }
}

// Texts far wider than what is kept: what is built stays within the
// bounds whatever the shape, and the text is still checked whole.
TEST(JsonParse, WideTextsBuildOnlyTheirKeptPart) {
  // Bounds far smaller than the inputs; the 8192-byte check on the dump shows the built value
  // stays small whatever was dropped.
  JsonBounds bounds;
  bounds.most_elements = 100;
  bounds.most_members = 50;
  bounds.most_string_bytes = 64;
  bounds.most_depth = 4;
  bounds.most_values = 1000;
  bounds.most_text_bytes = 4096;
  std::string empties = "[";
  for (int i = 0; i < 200000; ++i) empties += i ? ",{}" : "{}";
  empties += "]";
  std::string members = "{";
  for (int i = 0; i < 100000; ++i) members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  members += "}";
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "[1,2,";
  deep += "3" + std::string(60, ']');
  // A string of 1,048,576 bytes, far past both most_string_bytes and most_text_bytes.
  const std::string text(1 << 20, 'x');
  std::string many_strings = "[";
  // Each kept string is cut to 64 bytes, so about 64 of them fill the 4096 text bytes and the text
  // cut is raised.
  for (int i = 0; i < 1000; ++i) many_strings += (i ? ",\"" : "\"") + text.substr(0, 4000) + "\"";
  many_strings += "]";
  struct Case {
    const char* name;
    std::string text;
    bool JsonCuts::*cut;
  };
  const Case cases[] = {
      {"empty objects", empties, &JsonCuts::elements},
      {"an object of many members", members, &JsonCuts::members},
      {"nesting", deep, &JsonCuts::depth},
      {"a long string", "{\"email\":\"" + text + "\"}", &JsonCuts::strings},
      {"many long strings", many_strings, &JsonCuts::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonCuts cuts;
    auto value = parse_json_bounded(c.text, bounds, cuts);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_TRUE(cuts.*c.cut);
    EXPECT_LE(value->dump().size(), 8192u);
  }
  // A fault anywhere, also past what is kept, fails the whole text.
  JsonCuts cuts;
  // Dropping the final "]" and appending ",}]" puts a trailing comma at the very end, far past the
  // kept elements; the second text ends the huge string with an invalid escape.
  EXPECT_FALSE(parse_json_bounded(empties.substr(0, empties.size() - 1) + ",}]", bounds, cuts).has_value());
  EXPECT_FALSE(parse_json_bounded("{\"a\":\"" + text + "\\x\"}", bounds, cuts).has_value());
}

}  // namespace
}  // namespace kavro
