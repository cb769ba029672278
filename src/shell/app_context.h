#pragma once
// The application's compiled-in configuration: identity, the two windows
// created at start, the pages' content security policy and the grants of
// the framework's built-in commands.
#include "platform/desktop/app_config.h"
#include "platform/desktop/asset_table.h"

namespace kavro {

inline constexpr const char* kProductName = "KAVRO";
inline constexpr const char* kMainWindowTitle = "KAVRO Rode-Raduvuro RIV";
inline constexpr const char* kTrayWindowTitle = "KAVRO Quick Access";

// The policy before the per-page script hashes are added.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src ipc: http://ipc.localhost";

// Cannot fail; `assets` must outlive the result.
AppContext build_context(const AssetTable& assets);

}  // namespace kavro
