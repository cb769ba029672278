#include "state/watch_records.h"

namespace kavro {

std::string_view path_mode_text(PathMode mode) {
  switch (mode) {
    case PathMode::Idle: return "idle";
    case PathMode::Exit: return "exit";
    case PathMode::Relay: return "relay";
  }
  return "idle";
}

}  // namespace kavro
