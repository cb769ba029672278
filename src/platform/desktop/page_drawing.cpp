#include "platform/desktop/page_drawing.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// The renderer's name through the OpenGL loader the toolkit already uses
// (libepoxy, loaded with GTK), so that reading it links no library of its
// own.  Needs a current context.
std::optional<std::string> current_gl_renderer() {
  void* epoxy = dlopen("libepoxy.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (epoxy == nullptr) return std::nullopt;
  using GetString = const unsigned char* (*)(unsigned);
  std::optional<std::string> renderer;
  // The loader exports each entry point as a pointer it fills on first use.
  auto* get_string = reinterpret_cast<GetString*>(dlsym(epoxy, "epoxy_glGetString"));
  if (get_string != nullptr && *get_string != nullptr) {
    if (const unsigned char* name = (*get_string)(kGlRenderer)) renderer = reinterpret_cast<const char*>(name);
  }
  dlclose(epoxy);
  return renderer;
}

std::optional<std::string> display_gl_renderer() {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr) return std::nullopt;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(root, &error);
  std::optional<std::string> renderer;
  if (context != nullptr && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    renderer = current_gl_renderer();
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context != nullptr) g_object_unref(context);
  return renderer;
}

}  // namespace

GraphicsFacts read_graphics_facts(const std::filesystem::path& dri) {
  GraphicsFacts facts;
  facts.render_node = has_render_node(dri);
  // Without a render node any OpenGL is software: no context is made (a
  // software one costs tens of megabytes and its threads).
  if (facts.render_node) facts.gl_renderer = display_gl_renderer();
  return facts;
}

namespace {

// Main thread only, as every window.
std::optional<DrawingChoice> made_choice;

}  // namespace

PageDrawing opaque_page_drawing() {
  if (!made_choice) made_choice = choose_page_drawing(read_graphics_facts("/dev/dri"));
  return made_choice->drawing;
}

void log_opaque_page_drawing() {
  static bool logged = false;
  if (logged || !made_choice) return;
  logged = true;
  log::info(log::target::desktop, "opaque windows draw their pages {}: {}",
            made_choice->drawing == PageDrawing::Software ? "in software" : "through the compositor",
            made_choice->reason);
}

}  // namespace kavro
