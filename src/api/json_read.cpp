#include "api/json_read.h"

#include <limits>

#include "platform/base/utf8_text.h"

namespace kavro::json_read {

const json& member(const json& value, std::string_view key) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::string text(const json& value, std::string_view key, std::size_t most_chars) {
  const json& m = member(value, key);
  if (!m.is_string()) return {};
  return std::string(first_chars(m.get_ref<const std::string&>(), most_chars));
}

std::string whole_text(const json& value, std::string_view key, std::size_t most_chars) {
  const json& m = member(value, key);
  if (!m.is_string()) return {};
  const auto& text = m.get_ref<const std::string&>();
  return first_chars(text, most_chars).size() == text.size() ? text : std::string();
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
