#pragma once
// The layer-shell library for GTK 3 (gtk-layer-shell), loaded when first
// asked for: a Wayland compositor that offers the layer-shell protocol
// (sway and other wlroots ones, KWin) keeps a window made a layer surface
// above the others, on one output, out of its panels' reserved areas.
// Only the few calls used are looked up; their declarations are our own.
#include "platform/base/result.h"

typedef struct _GtkWindow GtkWindow;

namespace kavro {

struct LayerShellLibrary {
  // The values of the library's layer and edge enumerations.
  static constexpr int kLayerTop = 2;
  static constexpr int kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3;

  int (*is_supported)() = nullptr;
  void (*init_for_window)(GtkWindow*) = nullptr;
  void (*set_namespace)(GtkWindow*, const char* name) = nullptr;
  void (*set_layer)(GtkWindow*, int layer) = nullptr;
  void (*set_anchor)(GtkWindow*, int edge, int anchor) = nullptr;
};

inline constexpr const char* kLayerShellLibrary = "libgtk-layer-shell.so.0";

// Loads the library; the answer is kept for the life of the process.
const Result<LayerShellLibrary>& layer_shell_library();

// Makes `window`, not yet realized, a surface of the top layer stretched
// over the output between the panels' reserved areas, taking no keyboard
// focus, where the display's compositor offers the protocol and the
// library is there; false otherwise, with nothing changed.
bool make_layer_surface(GtkWindow* window, const char* name);

}  // namespace kavro
