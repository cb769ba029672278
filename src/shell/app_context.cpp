#include "shell/app_context.h"

#include "kavro/build_settings.h"
#include "shell/icon_images.h"
#include "shell/window_labels.h"

namespace kavro {

AppContext build_context(const AssetTable& assets) {
  AppContext context;
  context.product_name = kProductName;
  context.version = build::kVersion;
  context.assets = &assets;
  context.csp = kContentSecurityPolicy;
  context.default_icon = WINDOW_ICON;

  WindowConfig main;
  main.label = std::string(kMainWindow);
  main.page = "index.html";
  main.title = kMainWindowTitle;
  main.width = 380;
  main.height = 600;
  main.min_width = 380;
  main.min_height = 580;

  WindowConfig tray;
  tray.label = std::string(kTrayWindow);
  tray.page = "tray.html";
  tray.title = kTrayWindowTitle;
  tray.width = 380;
  tray.height = 300;
  tray.visible = false;
  tray.resizable = false;
  tray.decorations = false;
  tray.transparent = true;
  tray.always_on_top = true;
  tray.skip_taskbar = true;

  context.windows = {main, tray};

  // Only the built-ins the pages use are offered; every other one is
  // refused for every window.
  const std::string all[] = {std::string(kMainWindow), std::string(kPetWindow), std::string(kTrayWindow)};
  context.grants = {
      BuiltinGrant{{all[0], all[1], all[2]},
                   {std::string(kBuiltinStartDragging), std::string(kBuiltinListen), std::string(kBuiltinOpenUrl)}},
      BuiltinGrant{{all[0], all[2]}, {std::string(kBuiltinNotify)}},
  };
  context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return context;
}

}  // namespace kavro
