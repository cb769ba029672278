#pragma once
// Every JSON text the program reads (the service's replies, the pages'
// command messages, the stored files) is parsed here.  The parser itself
// keeps its own stack, but copying, comparing and writing a value recurse
// once per level: a reply nested tens of thousands of levels deep, still
// far under any size limit, would run the thread's stack out.  So nesting
// beyond a fixed depth is refused before anything is built.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <string_view>

#include "platform/base/json_depth.h"
#include "platform/base/result.h"

namespace kavro {

// The text as exactly one JSON value; an error for text that is not JSON or
// nests deeper than kMaxJsonDepth.
Result<nlohmann::json> parse_json(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

// How much of a text a bounded parse builds.  What lies past a bound is
// read (the whole text must still be JSON) but never built, so a text
// of any shape costs no more memory than its kept part.
struct JsonBounds {
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  // Each array keeps its first elements, or its last with keep_last_elements
  // (for lists whose newest entries come last).
  std::size_t most_elements = kAll;
  bool keep_last_elements = false;
  // Each object keeps its first members.
  std::size_t most_members = kAll;
  // A string longer than this is cut to its longest start of whole UTF-8
  // characters within it; a member whose name is longer is dropped.
  std::size_t most_string_bytes = kAll;
  // Arrays and objects inside this many levels of others are dropped (the
  // outermost value is level 1).
  std::size_t most_depth = kAll;
  // The values built in all (every array, object, string, number, boolean
  // and null counts one): those after the last one kept are dropped.
  std::size_t most_values = kAll;
  // The bytes of strings and member names kept in all: a string or member
  // that would run over is dropped.
  std::size_t most_text_bytes = kAll;
};

// Which bounds a parse met: each is true when something was dropped or
// cut for that bound.
struct JsonCuts {
  bool elements = false;
  bool members = false;
  bool strings = false;
  bool depth = false;
  bool values = false;
  bool text = false;

  bool any() const { return elements || members || strings || depth || values || text; }
};

// As parse_json (text nesting deeper than kMaxJsonDepth is refused), but
// only what lies within `bounds` is built; `cuts` tells what was left out.
Result<nlohmann::json> parse_json_bounded(std::string_view text, const JsonBounds& bounds, JsonCuts& cuts);

}  // namespace kavro
