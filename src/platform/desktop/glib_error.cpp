/*
 * Turns a GLib error into its message text, freeing the error in the same step.
 */
#include "platform/desktop/glib_error.h"

#include <glib.h>

namespace kavro {

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace kavro
