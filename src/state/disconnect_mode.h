#pragma once
// What the system resolver gets when the relays are switched off.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro {

enum class DisconnectMode : std::uint8_t { Public = 0, Previous = 1, Dhcp = 2 };

// The word in settings.json and towards the pages: "public", "previous", "dhcp".
std::string_view disconnect_mode_word(DisconnectMode mode);
// The word read back, matched exactly (case included); none for anything else.
std::optional<DisconnectMode> disconnect_mode_from_word(std::string_view word);
// The name in log lines: "Public", "Previous", "Dhcp".
std::string_view disconnect_mode_name(DisconnectMode mode);

}  // namespace kavro
