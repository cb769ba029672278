#pragma once
// How an opaque window's page is drawn: in software by the web process, or
// through WebKit's compositor on the machine's OpenGL.  The compositor pays
// off only where OpenGL runs on a graphics processor; where OpenGL is drawn
// by the processor itself its layers cost more memory and time than the
// software path, so the choice is a function of what the machine offers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

enum class PageDrawing { Software, Compositor };

// What the machine offers for drawing.
struct GraphicsFacts {
  // A render node (/dev/dri/renderD*): a kernel driver that takes drawing
  // work from user space.
  bool render_node = false;
  // The renderer of an OpenGL context made on the display (GL_RENDERER);
  // none when no context could be made, or when none was tried.
  std::optional<std::string> gl_renderer;
};

struct DrawingChoice {
  PageDrawing drawing = PageDrawing::Software;
  std::string reason;  // for the log line that names the choice
};

// Whether an OpenGL renderer's name is one of Mesa's software renderers
// (llvmpipe, softpipe, swrast and its "Software Rasterizer").
bool is_software_renderer(std::string_view renderer);

// Software unless the machine has a render node and an OpenGL renderer that
// is not a software one.
DrawingChoice choose_page_drawing(const GraphicsFacts& facts);

// Whether the folder holds a render node; false when it cannot be read.
bool has_render_node(const std::filesystem::path& dri);

}  // namespace kavro
