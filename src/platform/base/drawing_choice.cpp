/*
 * Picks software or compositor drawing by checking, in order, for a render node, an OpenGL context
 * and a renderer that is not a software one; the first missing fact chooses software and supplies
 * the logged reason.
 */
#include "platform/base/drawing_choice.h"

#include <array>
#include <system_error>

namespace kavro {

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};
  std::string lower(renderer);
  // ASCII lowercasing, so "LLVMpipe" or "Software Rasterizer" match the lowercase names as
  // substrings.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view name : kSoftware)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

DrawingChoice choose_page_drawing(const GraphicsFacts& facts) {
  if (!facts.render_node)
    return {PageDrawing::Software, "no render node under /dev/dri: OpenGL here is drawn by the processor"};
  if (!facts.gl_renderer) return {PageDrawing::Software, "no OpenGL context could be made on the display"};
  if (is_software_renderer(*facts.gl_renderer))
    return {PageDrawing::Software, "the OpenGL renderer is a software one (" + *facts.gl_renderer + ")"};
  return {PageDrawing::Compositor, "the OpenGL renderer is " + *facts.gl_renderer};
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // The error_code forms do not throw; an unreadable folder or a failed step ends the scan with
  // false unless a match came first.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace kavro
