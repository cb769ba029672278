#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "state/app_paths.h"

namespace kavro {
namespace {

TEST(AppPaths, FolderRules) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> data;
  };
  const std::vector<Case> cases = {
      {"absolute XDG", "/x/cfg", "/home/u", "/x/cfg/app.kavro.desktop", "/x/cfg/app.kavro.desktop"},
      {"relative XDG falls back to HOME", "rel/cfg", "/home/u", "/home/u/.config/app.kavro.desktop",
       "/home/u/.local/share/app.kavro.desktop"},
      {"empty XDG falls back to HOME", "", "/home/u", "/home/u/.config/app.kavro.desktop",
       "/home/u/.local/share/app.kavro.desktop"},
      {"no XDG", nullptr, "/home/u", "/home/u/.config/app.kavro.desktop", "/home/u/.local/share/app.kavro.desktop"},
      {"nothing set", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_dir_from(c.xdg, c.home), c.config);
    EXPECT_EQ(data_dir_from(c.xdg, c.home), c.data);
  }
}

TEST(AppPaths, PrivateFolderIsCreated0700WithParents) {
  testing::ScopedUmask open_umask(0);
  testing::TempDir dir;
  auto target = dir / "a/b/app.kavro.desktop";
  ASSERT_TRUE(create_private_dir(target));
  EXPECT_EQ(testing::file_mode(target), 0700u);
  EXPECT_EQ(testing::file_mode(dir / "a"), 0700u);
  // Existing folder: fine, left as it is.
  std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
  ASSERT_TRUE(create_private_dir(target));
  EXPECT_EQ(testing::file_mode(target), 0740u);
  // A file in the way is an error.
  testing::write_text(dir / "file", "x");
  EXPECT_FALSE(create_private_dir(dir / "file"));
}

}  // namespace
}  // namespace kavro
