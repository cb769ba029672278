#pragma once
// JSON reading for the state files: one value, only white space around it,
// and no key given twice in the objects that are read field by field.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kavro {

// Parses text as exactly one JSON value.  Objects that start at a nesting
// depth below key_check_depth (0: the top-level value) must not repeat a
// key; deeper objects are not checked.  None on any failure.
std::optional<nlohmann::json> parse_json_checked(std::string_view text, int key_check_depth);

}  // namespace kavro
