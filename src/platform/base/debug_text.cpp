/*
 * Builds the quoted form byte by byte, escaping only quotes, backslashes and control bytes.
 */
#include "platform/base/debug_text.h"

#include <fmt/format.h>

#include "platform/base/ascii_text.h"

namespace kavro {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_control_character(c)) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace kavro
