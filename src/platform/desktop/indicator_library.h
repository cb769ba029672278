#pragma once
// The indicator tray library, loaded when first asked for: the Ayatana
// library, else the older one of the same interface.  Only the few calls
// the tray uses are looked up; their declarations are our own.
#include <string>
#include <string_view>

#include "platform/base/result.h"

typedef struct _GtkMenu GtkMenu;

namespace kavro {

// The library's opaque indicator object (a GObject).
struct IndicatorHandle;

struct IndicatorLibrary {
  // The values of the library's category and status enumerations.
  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusPassive = 0;
  static constexpr int kStatusActive = 1;

  std::string file;  // the library that was loaded
  IndicatorHandle* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(IndicatorHandle*, int status) = nullptr;
  void (*set_icon)(IndicatorHandle*, const char* icon_name, const char* description) = nullptr;
  void (*set_icon_theme_path)(IndicatorHandle*, const char* path) = nullptr;
  void (*set_menu)(IndicatorHandle*, GtkMenu* menu) = nullptr;
  void (*set_label)(IndicatorHandle*, const char* label, const char* guide) = nullptr;
};

// The library names tried, in order.
inline constexpr const char* kIndicatorLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

// The object path both libraries export an item of `id` under, on the
// process's session bus: a fixed folder, then the id with every character
// but an ASCII letter or digit made '_'.
std::string indicator_item_path(std::string_view id);

// Loads the first library that has every call; the answer is kept for the
// life of the process.  The error names what was tried.
const Result<IndicatorLibrary>& indicator_library();

}  // namespace kavro
