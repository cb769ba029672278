#include "platform/base/os_error.h"

#include <cstring>
#include <fmt/format.h>

namespace kavro {

std::string os_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errno_value);
}

}  // namespace kavro
