/*
 * Finds the indicator tray library at run time: each name in kIndicatorLibraries is opened in
 * order, and the first one exporting all six calls wins, its function pointers filled into an
 * IndicatorLibrary. A library lacking any call is closed again and its reason joined into the
 * final error. The outcome, success or failure, is worked out once on first use and kept in a
 * function-local static.
 */
#include "platform/desktop/indicator_library.h"

#include <dlfcn.h>

#include <vector>

namespace kavro {
namespace {

template <class Fn>
bool look_up(void* library, const char* symbol, Fn& fn, std::string& missing) {
  // dlsym's void* cast to the function pointer type; `missing` names the first absent symbol,
  // since the && chain in load stops there.
  fn = reinterpret_cast<Fn>(dlsym(library, symbol));
  if (fn == nullptr) missing = symbol;
  return fn != nullptr;
}

Result<IndicatorLibrary> load(const char* file) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may give null; the file name then stands in as the reason.
    const char* why = dlerror();
    return fail(why != nullptr ? why : file);
  }
  IndicatorLibrary lib;
  lib.file = file;
  std::string missing;
  if (look_up(library, "app_indicator_new", lib.create, missing) &&
      look_up(library, "app_indicator_set_status", lib.set_status, missing) &&
      look_up(library, "app_indicator_set_icon_full", lib.set_icon, missing) &&
      look_up(library, "app_indicator_set_icon_theme_path", lib.set_icon_theme_path, missing) &&
      look_up(library, "app_indicator_set_menu", lib.set_menu, missing) &&
      look_up(library, "app_indicator_set_label", lib.set_label, missing)) {
    // Kept loaded for the life of the process.
    return lib;
  }
  dlclose(library);
  return fail(std::string(file) + " lacks " + missing);
}

Result<IndicatorLibrary> load_first() {
  std::string tried;
  for (const char* file : kIndicatorLibraries) {
    auto lib = load(file);
    if (lib) return lib;
    // Reasons joined with "; ", e.g. "a lacks x; b: not found".
    if (!tried.empty()) tried += "; ";
    tried += lib.error();
  }
  return fail("no indicator tray library could be loaded (" + tried + ")");
}

}  // namespace

std::string indicator_item_path(std::string_view id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) {
    // Explicit ranges rather than isalnum, so the locale cannot change the path; e.g. "my-app.1"
    // becomes /org/ayatana/NotificationItem/my_app_1.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    path += alnum ? c : '_';
  }
  return path;
}

const Result<IndicatorLibrary>& indicator_library() {
  // A static local: loaded once under C++'s thread-safe initialization, and a failure is kept too,
  // so a missing library is not tried again.
  static const Result<IndicatorLibrary> library = load_first();
  return library;
}

}  // namespace kavro
