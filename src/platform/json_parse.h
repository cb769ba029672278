#pragma once
// Every JSON text the program reads (the service's replies, the pages'
// command messages, the stored files) is parsed here.  The parser itself
// keeps its own stack, but copying, comparing and writing a value recurse
// once per level: a reply nested tens of thousands of levels deep, still
// far under any size limit, would run the thread's stack out.  So nesting
// beyond a fixed depth is refused before anything is built.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "platform/json_depth.h"
#include "platform/result.h"

namespace kavro {

// The text as exactly one JSON value; an error for text that is not JSON or
// nests deeper than kMaxJsonDepth.
Result<nlohmann::json> parse_json(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

// As parse_json, but every array keeps only its first `most_entries`
// elements: the others are read past and never built, so a wide text costs
// no more memory than its kept part.  `cut` tells whether any array lost
// elements.
Result<nlohmann::json> parse_json_keeping(std::string_view text, std::size_t most_entries, bool& cut);

}  // namespace kavro
