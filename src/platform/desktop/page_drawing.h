#pragma once
// How this machine draws the pages of opaque windows: its facts read once,
// the choice made once, at the first window.
#include <filesystem>

#include "platform/base/drawing_choice.h"

namespace kavro {

// What the machine offers: a render node in `dri` and, only when there is
// one, the renderer of an OpenGL context made on the default display.  Main
// thread, the toolkit started.
GraphicsFacts read_graphics_facts(const std::filesystem::path& dri);

// The choice for this machine (/dev/dri), made at the first call.
PageDrawing opaque_page_drawing();

// Logs the choice and why, once; nothing while no window has asked for it.
// Called after the setup's own first lines, so that they stay first.
void log_opaque_page_drawing();

}  // namespace kavro
