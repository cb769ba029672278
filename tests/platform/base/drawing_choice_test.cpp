// How opaque pages are drawn, from what the machine offers.
#include "platform/base/drawing_choice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace kavro {
namespace {

TEST(DrawingChoice, SoftwareUnlessOpenGlRunsOnAGraphicsProcessor) {
  struct Case {
    bool render_node;
    std::optional<std::string> renderer;
    PageDrawing expected;
    std::string reason_has;
  };
  const Case cases[] = {
      // No GPU at all (a virtual machine, a remote desktop, a container).
      {false, std::nullopt, PageDrawing::Software, "no render node"},
      // Without a render node even a renderer that looks like hardware is
      // not taken (the probe is skipped there; the rule does not depend on it).
      {false, "AMD Radeon RX 6600 (radeonsi, navi23)", PageDrawing::Software, "no render node"},
      // A render node, but no context on the display (no GLX, GL disabled).
      {true, std::nullopt, PageDrawing::Software, "no OpenGL context"},
      // A render node whose driver Mesa cannot use: it falls back to software.
      {true, "llvmpipe (LLVM 15.0.6, 256 bits)", PageDrawing::Software, "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {true, "softpipe", PageDrawing::Software, "software one"},
      {true, "Software Rasterizer", PageDrawing::Software, "software one"},
      {true, "Mesa DRI swrast", PageDrawing::Software, "software one"},
      {true, "LLVMPIPE", PageDrawing::Software, "software one"},
      // Real graphics processors.
      {true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", PageDrawing::Compositor, "Intel(R) UHD"},
      {true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", PageDrawing::Compositor, "radeonsi"},
      {true, "NVIDIA GeForce GTX 1650/PCIe/SSE2", PageDrawing::Compositor, "NVIDIA"},
      // A virtual machine's GPU passing its work to the host's.
      {true, "virgl (Mesa Intel(R) Xe Graphics)", PageDrawing::Compositor, "virgl"},
  };
  for (const auto& c : cases) {
    const DrawingChoice choice = choose_page_drawing({c.render_node, c.renderer});
    SCOPED_TRACE(std::string(c.render_node ? "render node, " : "no render node, ") + c.renderer.value_or("no GL"));
    EXPECT_EQ(choice.drawing, c.expected);
    EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << choice.reason;
  }
}

TEST(DrawingChoice, RenderNodesAreTheRenderEntriesOfTheFolder) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "kavro-dri";
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir)) << "a folder that is not there";
  std::filesystem::create_directories(dir / "by-path");
  std::ofstream(dir / "card0").put('\n');
  EXPECT_FALSE(has_render_node(dir)) << "a display card alone takes no drawing work";
  std::ofstream(dir / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavro
