#pragma once
// The program's pictures, drawn when the program is built
// (tools/draw_icons.cpp): raw RGBA pixels, straight alpha, rows top down.
#include "platform/desktop/rgba_image.h"

namespace kavro {

// The tray icon: 96 x 96, light blue-grey while the system DNS is not on
// the relays, lime green while it is; the same shape and alpha.
extern const RgbaImage TRAY_ICON_OFF;
extern const RgbaImage TRAY_ICON_ON;
// The default icon of every window: 32 x 32.
extern const RgbaImage WINDOW_ICON;

}  // namespace kavro
