#pragma once
// The bodies of the mascot's commands, for the command table.  Each runs on
// the main thread and answers the JSON value of the command.  `caller` is
// the label of the calling window; the table lets only the mascot's own
// window call pet_ready, pet_cursor, pet_set_interactive and pet_view.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "pet/pet_mouse.h"
#include "pet/pet_window.h"
#include "platform/desktop/app_framework.h"
#include "platform/base/result.h"

namespace kavro::pet {

using PetAnswer = Result<nlohmann::ordered_json>;

// set_desktop_pet: turns the mascot on or off ("settings" asked); null.
PetAnswer set_desktop_pet(App& app, bool enabled, const PetSwitch& change);
// pet_hide: turns it off from its own page; null.
PetAnswer pet_hide(App& app, const PetSwitch& change);
// pet_ready: shows the calling window, still letting the mouse through; null.
PetAnswer pet_ready(App& app, std::string_view caller);
// pet_cursor: [x, y] of the cursor in the calling window, or null.
PetAnswer pet_cursor(App& app, std::string_view caller);
// pet_set_interactive: the page's check-in and the mouse rule; null.
PetAnswer pet_set_interactive(App& app, std::string_view caller, bool on, const std::optional<PetRect>& rect);
// A view place pet_view takes: whole pixels and a size; none otherwise.
std::optional<WindowBox> view_area(const PetRect& rect);
// pet_view: with an area, moves the calling window's view there and keeps
// the window's picture until the page has shifted its content; without,
// the page has; null.
PetAnswer pet_view(App& app, std::string_view caller, const std::optional<WindowBox>& area);

}  // namespace kavro::pet
