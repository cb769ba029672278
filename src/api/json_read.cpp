#include "api/json_read.h"

#include <limits>

namespace kavro::json_read {

const json& member(const json& value, std::string_view key) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::string text(const json& value, std::string_view key) {
  const json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

bool boolean(const json& value, std::string_view key) {
  const json& m = member(value, key);
  return m.is_boolean() && m.get<bool>();
}

std::optional<std::int64_t> signed_int(const json& value, std::string_view key) {
  const json& m = member(value, key);
  if (m.is_number_unsigned()) {
    auto u = m.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (m.is_number_integer()) return m.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_int(const json& value, std::string_view key) {
  const json& m = member(value, key);
  if (m.is_number_unsigned()) return m.get<std::uint64_t>();
  if (m.is_number_integer() && m.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m.get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> number(const json& value, std::string_view key) {
  const json& m = member(value, key);
  if (m.is_number()) return m.get<double>();
  return std::nullopt;
}

}  // namespace kavro::json_read
