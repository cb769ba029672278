#pragma once
// JSON reading for the state files: one value, only white space around it,
// and no key given twice in the objects that are read field by field.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kavro {

// Which objects must not repeat a key; objects inside their values (which
// the readers skip) are not checked.
enum class KeyCheck {
  TopObject,             // only a top-level object
  TopObjectOrArrayItems  // a top-level object, or the objects of a top-level array
};

// Parses text as exactly one JSON value; none on any failure, a repeated key
// in a checked object and nesting deeper than kMaxJsonDepth included.
std::optional<nlohmann::json> parse_json_checked(std::string_view text, KeyCheck check);

}  // namespace kavro
