/*
 * Answers two permission questions about an AppContext: whether a window may call a built-in
 * command, and whether an address falls within the opener's glob scope.
 */
#include "platform/desktop/app_config.h"

#include <glib.h>

#include <algorithm>

#include "platform/base/ascii_text.h"

namespace kavro {

// Both names must appear in the same grant; a window in one grant and the command in another does
// not pass.
bool builtin_granted(const AppContext& context, std::string_view window, std::string_view command) {
  for (const auto& grant : context.grants) {
    bool has_window = std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
    bool has_command = std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end();
    if (has_window && has_command) return true;
  }
  return false;
}

bool opener_in_scope(const AppContext& context, std::string_view url) {
  // A control character (a smuggled line break) never opens anything.
  if (has_control_characters(url)) return false;
  // Copied to get a null-terminated string for glib's matcher, in which * matches any text and ?
  // matches any one character.
  const std::string text(url);
  for (const auto& pattern : context.opener_scope) {
    if (g_pattern_match_simple(pattern.c_str(), text.c_str())) return true;
  }
  return false;
}

}  // namespace kavro
