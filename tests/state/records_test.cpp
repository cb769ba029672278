/*
 * Tests the folder rules. config_dir_from, data_dir_from and cache_dir_from are checked against
 * given XDG and HOME values, and instance_dir against the real environment. create_private_dir is
 * checked both when it makes folders and when it tightens existing ones. Environment variables and
 * the umask are changed through scoped helpers for each case.
 */
#include <gtest/gtest.h>

#include "helpers/temp_dir.h"
#include "state/app_paths.h"

namespace kavro {
namespace {

// The same XDG value is passed to all three functions, so the absolute case expects one folder
// under /x/cfg for each. A relative or empty value is treated like an unset one, and HOME's
// .config, .local/share and .cache are used instead.
TEST(AppPaths, FolderRules) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> cache;
  };
  // When neither value is set, every function gives nullopt rather than a guessed path.
  const std::vector<Case> cases = {
      {"absolute XDG", "/x/cfg", "/home/u", "/x/cfg/app.kavro.desktop", "/x/cfg/app.kavro.desktop",
       "/x/cfg/app.kavro.desktop"},
      {"relative XDG falls back to HOME", "rel/cfg", "/home/u", "/home/u/.config/app.kavro.desktop",
       "/home/u/.local/share/app.kavro.desktop", "/home/u/.cache/app.kavro.desktop"},
      {"empty XDG falls back to HOME", "", "/home/u", "/home/u/.config/app.kavro.desktop",
       "/home/u/.local/share/app.kavro.desktop", "/home/u/.cache/app.kavro.desktop"},
      {"no XDG", nullptr, "/home/u", "/home/u/.config/app.kavro.desktop", "/home/u/.local/share/app.kavro.desktop",
       "/home/u/.cache/app.kavro.desktop"},
      {"nothing set", nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_dir_from(c.xdg, c.home), c.config);
    EXPECT_EQ(data_dir_from(c.xdg, c.home), c.data);
    EXPECT_EQ(cache_dir_from(c.xdg, c.home), c.cache);
  }
}

// The folder of the single-instance lock is the same for every session of
// the user, whatever its runtime folder: the folder of the files that two
// instances would share.
TEST(AppPaths, InstanceFolderIsTheConfigurationFolderInEverySession) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", "/x/cfg");
  testing::ScopedEnv home("HOME", "/home/u");
  // The runtime values include relative, empty and unset ones. The static_cast gives the list a
  // single element type of const char*.
  for (const char* runtime : {"/run/user/1234", "/run/user/5678", "run/rel", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(runtime ? runtime : "unset");
    testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(instance_dir(), std::filesystem::path("/x/cfg/app.kavro.desktop"));
  }
  // With the configuration folder and HOME both unset, instance_dir gives nullopt even though
  // XDG_RUNTIME_DIR is set.
  testing::ScopedEnv no_config("XDG_CONFIG_HOME", static_cast<const char*>(nullptr));
  testing::ScopedEnv no_home("HOME", static_cast<const char*>(nullptr));
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/run/user/1234");
  EXPECT_EQ(instance_dir(), std::nullopt) << "no lock where there are no files to guard";
}

TEST(AppPaths, PrivateFolderIsCreated0700WithParents) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<unsigned> existing_mode;  // none: the folder is made
    // 0700 is expected unless a row overrides it. Only the read-only rows do: 0555 loses its group
    // and other bits to become 0500, and the owner's write bit is not added.
    unsigned want = 0700;
  } cases[] = {
      {"made under an open umask", 0, std::nullopt},
      {"made under a private umask", 077, std::nullopt},
      {"found open to group and others", 022, 0755},
      {"found readable by the group", 022, 0740},
      {"found with the setgid bit", 022, 02770},
      {"found private", 022, 0700},
      // Permission is only taken away: the owner's bits are never added.
      {"found read-only by its owner", 022, 0500, 0500},
      {"found read-only, open to others", 022, 0555, 0500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto target = dir / "a/b/app.kavro.desktop";
    if (c.existing_mode) {
      std::filesystem::create_directories(target);
      ASSERT_EQ(::chmod(target.c_str(), *c.existing_mode), 0);
    }
    // The umask is set after any existing folder was made, so it only affects what
    // create_private_dir creates. Both 0 and 077 still expect 0700.
    testing::ScopedUmask umask(c.umask);
    ASSERT_TRUE(create_private_dir(target));
    EXPECT_EQ(testing::file_mode(target), c.want);
    if (!c.existing_mode) {
      // Only checked when the folders were made. The intermediate parent a must carry no group or
      // other bits.
      EXPECT_EQ(testing::file_mode(dir / "a") & 0077, 0u) << "parents made are private too";
    }
  }
}

TEST(AppPaths, PrivateFolderErrors) {
  testing::TempDir dir;
  // A file in the way is an error, and is left as it was.
  testing::write_text(dir / "file", "x");
  ::chmod((dir / "file").c_str(), 0644);
  // A regular file at the path gives the open error text and keeps its 0644 mode. A path below
  // that file fails as well.
  auto made = create_private_dir(dir / "file");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "it could not be opened: Not a directory (os error 20)");
  EXPECT_EQ(testing::file_mode(dir / "file"), 0644u);
  EXPECT_FALSE(create_private_dir(dir / "file" / "below"));
}

}  // namespace
}  // namespace kavro
