#include "core/run_app.h"

#include <cstdlib>

namespace kavro {

[[noreturn]] void run_app() {
  // The application shell is not wired in yet.
  std::exit(0);
}

}  // namespace kavro
