#include "app/commands/arg_reader.h"

#include <fmt/format.h>

namespace kavro {

namespace {

// The longest text taken for the arguments that go on to the service, in
// characters (UTF-8 code points).  Far above any real value, far below what
// a page could send.
struct TextLimit {
  std::string_view key;
  std::size_t max_characters;
  std::string_view what;
};
constexpr TextLimit kTextLimits[] = {
    {"email", 254, "The e-mail address"}, {"password", 1024, "The password"},
    {"phone", 32, "The phone number"},    {"code", 16, "The code"},
    {"hub", 64, "The exit hub's name"},
};

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

const nlohmann::json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string ArgReader::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string ArgReader::wrong_type(std::string_view key, const nlohmann::json& found, std::string_view wanted) const {
  // Only the kind of the value: its text stays out of the message.
  return invalid(key, fmt::format("invalid type: {}, expected {}", found.type_name(), wanted));
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

Result<std::string> ArgReader::string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  const auto& text = value->get_ref<const std::string&>();
  for (const auto& limit : kTextLimits)
    if (limit.key == key && code_points(text) > limit.max_characters)
      return fail(fmt::format("{} is too long: at most {} characters.", limit.what, limit.max_characters));
  return text;
}

Result<double> ArgReader::number(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (!value->is_number()) return fail(wrong_type(key, *value, "a number"));
  return value->get<double>();
}

Result<std::optional<Rect>> ArgReader::optional_rect(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<Rect>();
  constexpr std::string_view wanted = "an array of four numbers";
  if (!value->is_array()) return fail(wrong_type(key, *value, wanted));
  if (value->size() != 4)
    return fail(invalid(key, fmt::format("invalid length {}, expected {}", value->size(), wanted)));
  Rect rect{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& item = (*value)[i];
    if (!item.is_number()) return fail(wrong_type(key, item, "a number"));
    rect[i] = item.get<double>();
  }
  return std::optional<Rect>(rect);
}

}  // namespace kavro
