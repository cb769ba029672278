#pragma once
// Lenient readers of members of the service's JSON replies: a missing
// member, a value that is not an object, or a member of another type
// gives the default, never an error.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::json_read {

using nlohmann::json;

// The member, or null when `value` is not an object or lacks it.
const json& member(const json& value, std::string_view key);

// A JSON string cut to its first `most_chars` characters; default "".
std::string text(const json& value, std::string_view key, std::size_t most_chars);
// A JSON string of at most `most_chars` characters; default "", also for a
// longer one: an identifier cut short would name something else.
std::string whole_text(const json& value, std::string_view key, std::size_t most_chars);
// JSON true/false; default false.
bool boolean(const json& value, std::string_view key);
// A whole number written without fraction or exponent, within the signed
// 64-bit range.
std::optional<std::int64_t> signed_int(const json& value, std::string_view key);
// A non-negative whole number written without fraction or exponent.
std::optional<std::uint64_t> unsigned_int(const json& value, std::string_view key);
// Any JSON number.
std::optional<double> number(const json& value, std::string_view key);

}  // namespace kavro::json_read
