#pragma once
// Every JSON text the program reads (the service's replies, the pages'
// command messages, the stored files) is parsed here.  The parser itself
// keeps its own stack, but copying, comparing and writing a value recurse
// once per level: a reply nested tens of thousands of levels deep, still
// far under any size limit, would run the thread's stack out.  So nesting
// beyond a fixed depth is refused before anything is built.
#include <nlohmann/json.hpp>

#include <string_view>

#include "platform/json_depth.h"
#include "platform/result.h"

namespace kavro {

// The text as exactly one JSON value; an error for text that is not JSON or
// nests deeper than kMaxJsonDepth.
Result<nlohmann::json> parse_json(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

}  // namespace kavro
