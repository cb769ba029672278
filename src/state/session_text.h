#pragma once
// Text checks for the stored sign-in token.
#include <string_view>

#include "platform/ascii_text.h"  // has_control_characters

namespace kavro {

// The text without white space (Unicode White_Space) at either end; the
// text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace kavro
