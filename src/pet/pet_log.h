#pragma once
namespace kavro::pet {

// Turning the mascot on and off.
inline constexpr const char* kPetSwitchLog = "desktop_lib";
// The mascot window.
inline constexpr const char* kPetWindowLog = "desktop_lib::pet";

}  // namespace kavro::pet
