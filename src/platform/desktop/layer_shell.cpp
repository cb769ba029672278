#include "platform/desktop/layer_shell.h"

#include <dlfcn.h>

#include <string>

namespace kavro {
namespace {

template <class Fn>
bool find_call(void* library, const char* symbol, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(library, symbol));
  if (fn == nullptr) missing = symbol;
  return fn != nullptr;
}

Result<LayerShellLibrary> load() {
  void* library = dlopen(kLayerShellLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : kLayerShellLibrary);
  }
  LayerShellLibrary lib;
  std::string missing;
  if (find_call(library, "gtk_layer_is_supported", lib.is_supported, missing) &&
      find_call(library, "gtk_layer_init_for_window", lib.init_for_window, missing) &&
      find_call(library, "gtk_layer_set_namespace", lib.set_namespace, missing) &&
      find_call(library, "gtk_layer_set_layer", lib.set_layer, missing) &&
      find_call(library, "gtk_layer_set_anchor", lib.set_anchor, missing)) {
    // Kept loaded for the life of the process: it stays hooked into the
    // toolkit's Wayland windows.
    return lib;
  }
  dlclose(library);
  return fail(std::string(kLayerShellLibrary) + " lacks " + missing);
}

}  // namespace

const Result<LayerShellLibrary>& layer_shell_library() {
  static const Result<LayerShellLibrary> library = load();
  return library;
}

bool make_layer_surface(GtkWindow* window, const char* name) {
  const auto& lib = layer_shell_library();
  if (!lib || !lib->is_supported()) return false;
  lib->init_for_window(window);
  lib->set_namespace(window, name);
  lib->set_layer(window, LayerShellLibrary::kLayerTop);
  // Anchored to all four edges: as large as the output, less the areas
  // the panels reserve.  The library's defaults reserve no area and take
  // no keyboard focus.
  for (int edge : {LayerShellLibrary::kEdgeLeft, LayerShellLibrary::kEdgeRight, LayerShellLibrary::kEdgeTop,
                   LayerShellLibrary::kEdgeBottom})
    lib->set_anchor(window, edge, 1);
  return true;
}

}  // namespace kavro
