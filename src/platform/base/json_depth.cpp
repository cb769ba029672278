/*
 * Counts bracket depth in one pass, following strings and backslash escapes so brackets inside
 * strings are ignored.
 */
#include "platform/base/json_depth.h"

namespace kavro {

std::optional<std::string> json_nesting_error(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return "The JSON text nests arrays and objects more than " + std::to_string(max_depth) + " levels deep.";
        break;
      case ']':
      case '}':
        // A closing bracket too many is the parser's error to find.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace kavro
