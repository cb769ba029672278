#pragma once
// The page-side half of the command channel: a user script that runs at
// document start in the application's own pages and defines one global,
// window.__KAVRO__, with invoke, listen, startDragging, openUrl and notify.
#include <string>
#include <string_view>

namespace kavro {

inline constexpr const char* kChannelGlobal = "__KAVRO__";
inline constexpr const char* kChannelHandler = "kavro";

std::string channel_script();

// The script that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view event_json, std::string_view payload_json);

}  // namespace kavro
