#pragma once
// GLib's error values as our error texts.
#include <string>

typedef struct _GError GError;

namespace kavro {

// The error's message ("unknown error" for none); frees the error.
std::string take_error(GError* error);

}  // namespace kavro
