#pragma once
#include <string_view>

namespace kavro {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayWindow = "tray";
inline constexpr std::string_view kPetWindow = "pet";

}  // namespace kavro
