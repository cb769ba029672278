#pragma once
// Every log target of the program, in one place.  The names are part of the
// log line that users, support and the tests read: change none of them.
#include <string_view>

namespace kavro::log::target {

// The application's own records; the filter lets these (and every target
// beginning with them) through at any level.
inline constexpr std::string_view desktop = "desktop_lib";
// Requests to the service.
inline constexpr std::string_view api = "desktop_lib::api";
// Finding the service's host through the system resolver and the relays.
inline constexpr std::string_view api_resolve = "desktop_lib::api::resolve";
// Switching the system DNS and its backups.
inline constexpr std::string_view dns = "desktop_lib::dns";
// The Linux DNS backend: NetworkManager, systemd-resolved, resolv.conf.
inline constexpr std::string_view dns_linux = "desktop_lib::dns::linux";
// Notices, notifications and the release check.
inline constexpr std::string_view alerts = "desktop_lib::alerts";
// The mascot window.
inline constexpr std::string_view pet = "desktop_lib::pet";
// The stored state read at start.
inline constexpr std::string_view state = "desktop_lib::state";
// The web views and the pages' assets; only warnings and errors pass the
// filter.
inline constexpr std::string_view webview = "webview";

}  // namespace kavro::log::target
