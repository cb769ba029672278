#include "platform/json_parse.h"

namespace kavro {
namespace {

template <class Json>
Result<Json> parse_limited(std::string_view text) {
  if (auto error = json_nesting_error(text)) return fail(std::move(*error));
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("The text is not valid JSON.");
  return value;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) { return parse_limited<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  return parse_limited<nlohmann::ordered_json>(text);
}

}  // namespace kavro
