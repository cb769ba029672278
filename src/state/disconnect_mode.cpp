#include "state/disconnect_mode.h"

namespace kavro {

std::string_view disconnect_mode_word(DisconnectMode mode) {
  switch (mode) {
    case DisconnectMode::Public: return "public";
    case DisconnectMode::Previous: return "previous";
    case DisconnectMode::Dhcp: return "dhcp";
  }
  return "previous";
}

std::optional<DisconnectMode> disconnect_mode_from_word(std::string_view word) {
  if (word == "public") return DisconnectMode::Public;
  if (word == "previous") return DisconnectMode::Previous;
  if (word == "dhcp") return DisconnectMode::Dhcp;
  return std::nullopt;
}

std::string_view disconnect_mode_name(DisconnectMode mode) {
  switch (mode) {
    case DisconnectMode::Public: return "Public";
    case DisconnectMode::Previous: return "Previous";
    case DisconnectMode::Dhcp: return "Dhcp";
  }
  return "Previous";
}

}  // namespace kavro
