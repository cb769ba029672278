#include "platform/json_parse.h"

#include <vector>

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

Result<nlohmann::json> parse_json_keeping(std::string_view text, std::size_t most_entries, bool& cut) {
  using Event = nlohmann::json::parse_event_t;
  cut = false;
  if (auto error = json_nesting_error(text)) return fail(std::move(*error));
  // Per nesting level (the number of containers around a value): whether
  // the container open there is an array, and how many elements it has had.
  struct Level {
    bool array = false;
    std::size_t elements = 0;
  };
  std::vector<Level> levels;
  // Whether the value that begins at `depth` is kept.  Inside a container
  // already dropped the parser asks no more about values, only about the
  // containers' starts; the counts it then moves are of dropped levels.
  auto kept = [&](int depth) {
    if (depth == 0) return true;
    Level& parent = levels[static_cast<std::size_t>(depth - 1)];
    if (!parent.array || ++parent.elements <= most_entries) return true;
    cut = true;
    return false;
  };
  nlohmann::json::parser_callback_t keep = [&](int depth, Event event, nlohmann::json&) {
    switch (event) {
      case Event::object_start:
      case Event::array_start: {
        const bool keep_it = kept(depth);
        const auto at = static_cast<std::size_t>(depth);
        if (levels.size() <= at) levels.resize(at + 1);
        levels[at] = Level{event == Event::array_start, 0};
        return keep_it;
      }
      case Event::value: return kept(depth);
      default: return true;
    }
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("The text is not valid JSON.");
  return value;
}

}  // namespace kavro
