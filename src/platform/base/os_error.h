#pragma once
// The one text for an operating-system error number.
#include <string>

namespace kavro {

// The system's description with the number: "Permission denied (os error 13)".
// Safe to call from any thread.
std::string os_error_text(int errno_value);

}  // namespace kavro
