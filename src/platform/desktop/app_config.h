#pragma once
// What the window framework is built from: the product's identity, the
// windows it creates at start, the pages' content security policy and the
// grants of its built-in commands.  Filled by the shell's build_context.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/asset_table.h"
#include "platform/base/page_restarts.h"
#include "platform/desktop/rgba_image.h"

namespace kavro {

struct WindowConfig {
  std::string label;
  std::string page;  // asset path, "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  // Scripts run in this window's page before the page's own, besides the
  // ones every page gets.
  std::vector<std::string> scripts;
};

// Built-in commands the framework offers to pages, by "group:name".
inline constexpr std::string_view kBuiltinStartDragging = "window:start_dragging";
inline constexpr std::string_view kBuiltinListen = "event:listen";
inline constexpr std::string_view kBuiltinOpenUrl = "opener:open_url";
inline constexpr std::string_view kBuiltinNotify = "notification:notify";

// Built-in commands one set of windows may call.
struct BuiltinGrant {
  std::vector<std::string> windows;
  std::vector<std::string> commands;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // created in this order at start
  std::string csp;                    // before the per-page script hashes
  std::vector<BuiltinGrant> grants;
  std::vector<std::string> opener_scope;  // glob patterns, "https://*"
  const AssetTable* assets = nullptr;
  std::optional<RgbaImage> default_icon;  // every window's icon
  // When a page whose web process ended is loaded again.
  PageRestartTimings page_restarts;
  // Runs the next load of a window's page after the wait page_restarts
  // gave it; empty: a timer of the main loop.  Called and calling back on
  // the main thread.
  std::function<void(const std::string& label, std::chrono::milliseconds wait, std::function<void()> load)>
      page_pause;
};

// Whether the page of the window with this label may call the built-in.
bool builtin_granted(const AppContext& context, std::string_view window, std::string_view command);

// Whether the opener may open this address (a scope pattern matches).
bool opener_in_scope(const AppContext& context, std::string_view url);

}  // namespace kavro
