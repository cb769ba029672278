#pragma once
// The part of one monitor that panels and docks leave free, from what the
// desktop says of them: the window manager's list of work areas, one per
// monitor, or the panels' own claims on the edges of the screen.  A window
// manager's single work area spans every monitor, so a panel at the foot of
// a short monitor cuts it for a taller one beside it; these say which
// monitor a panel stands on.  The values come from other programs' window
// properties: whatever does not fit the screen is left out.  Physical
// pixels throughout.
#include <optional>
#include <span>

#include "platform/desktop/screen_watch.h"

namespace kavro {

// A panel's claim on the edges of the screen: how far it reaches in from
// each edge, and along which stretch of that edge (its first and last
// pixel).
struct EdgeClaim {
  long left = 0, right = 0, top = 0, bottom = 0;
  long left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  long top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
  bool operator==(const EdgeClaim&) const = default;
};

// A claim from a panel's twelve values (_NET_WM_STRUT_PARTIAL), or its
// four (_NET_WM_STRUT: along whole edges), on a screen of that size.  None
// for any other count, a reach below zero or beyond the screen, or a
// stretch that starts outside the screen or ends before it starts; a
// stretch that ends past the screen ends at its edge.
std::optional<EdgeClaim> edge_claim(std::span<const long> values, int screen_width, int screen_height);

// The monitor less what the claims that reach into it take from its edges.
// A claim that would leave nothing of the monitor is left out.
ScreenArea work_area_of(const ScreenArea& monitor, int screen_width, int screen_height,
                        std::span<const EdgeClaim> claims);

// The monitor's own entry in a window manager's list of work areas (four
// values each, _GTK_WORKAREAS_D<desktop>): the first that meets the
// monitor.  None for a list whose length is not a multiple of four, where
// none meets the monitor, or where that one reaches past it: the window
// manager's monitors are then not the server's.
std::optional<ScreenArea> listed_work_area(const ScreenArea& monitor, std::span<const long> values);

}  // namespace kavro
