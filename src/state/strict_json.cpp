#include "state/strict_json.h"

#include "platform/base/json_depth.h"

#include <set>
#include <string>
#include <vector>

namespace kavro {

std::optional<nlohmann::json> parse_json_checked(std::string_view text, KeyCheck check) {
  using json = nlohmann::json;
  // The parser would skip a byte-order mark; a file with one is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (json_nesting_error(text)) return std::nullopt;
  struct Frame {
    bool checked;
    std::set<std::string> keys;
  };
  std::vector<Frame> objects;
  bool repeated = false;
  bool top_is_array = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::array_start:
        if (depth == 0) top_is_array = true;
        break;
      case json::parse_event_t::object_start:
        objects.push_back(
            Frame{depth == 0 || (depth == 1 && top_is_array && check == KeyCheck::TopObjectOrArrayItems), {}});
        break;
      case json::parse_event_t::key:
        if (!objects.empty() && objects.back().checked &&
            !objects.back().keys.insert(parsed.get<std::string>()).second)
          repeated = true;
        break;
      case json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      default: break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace kavro
