#include <gtest/gtest.h>

#include "platform/desktop/app_config.h"
#include "shell/app_context.h"
#include "shell/window_labels.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
}

namespace kavro {
namespace {

TEST(BuildContext, TheTwoWindowsInOrderWithTheirAttributes) {
  AppContext context = build_context(ASSET_TABLE);
  EXPECT_EQ(context.product_name, "KAVRO");
  EXPECT_EQ(context.version, "0.1.27");
  EXPECT_EQ(context.assets, &ASSET_TABLE);
  ASSERT_EQ(context.windows.size(), 2u);

  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "KAVRO Rode-Raduvuro RIV");
  EXPECT_EQ(main.width, 380);
  EXPECT_EQ(main.height, 600);
  EXPECT_EQ(main.min_width, 380);
  EXPECT_EQ(main.min_height, 580);
  EXPECT_TRUE(main.visible && main.resizable && main.decorations && main.focus);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);

  const WindowConfig& tray = context.windows[1];
  EXPECT_EQ(tray.label, "tray");
  EXPECT_EQ(tray.page, "tray.html");
  EXPECT_EQ(tray.title, "KAVRO Quick Access");
  EXPECT_EQ(tray.width, 380);
  EXPECT_EQ(tray.height, 300);
  EXPECT_FALSE(tray.min_width || tray.min_height);
  EXPECT_FALSE(tray.visible || tray.resizable || tray.decorations);
  EXPECT_TRUE(tray.transparent && tray.always_on_top && tray.skip_taskbar && tray.focus);
}

TEST(BuildContext, BuiltinGrantsByWindow) {
  AppContext context = build_context(ASSET_TABLE);
  struct Case {
    std::string window;
    std::string_view command;
    bool granted;
  } cases[] = {
      {"main", kBuiltinStartDragging, true}, {"tray", kBuiltinStartDragging, true},
      {"pet", kBuiltinStartDragging, true},  {"main", kBuiltinListen, true},
      {"pet", kBuiltinListen, true},         {"tray", kBuiltinOpenUrl, true},
      {"pet", kBuiltinOpenUrl, true},        {"main", kBuiltinNotify, true},
      {"tray", kBuiltinNotify, true},        {"pet", kBuiltinNotify, false},  // the mascot may not notify
      {"main", "window:close", false},       {"main", "autostart:enable", false},
      {"other", kBuiltinListen, false},      {"MAIN", kBuiltinListen, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_granted(context, c.window, c.command), c.granted) << c.window << " " << c.command;
  }
}

TEST(BuildContext, OpenerScope) {
  AppContext context = build_context(ASSET_TABLE);
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://example.org/panel", true}, {"http://example.org", true},
      {"mailto:help@example.org", true},   {"tel:+989121234567", true},
      {"file:///etc/passwd", false},       {"/home/user/file", false},
      {"javascript:alert(1)", false},      {"kavro://localhost/index.html", false},
      {"ftp://example.org", false},        {"https://example.org/\nsecond", false},  // control characters never pass
  };
  for (const auto& c : cases) EXPECT_EQ(opener_in_scope(context, c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace kavro
