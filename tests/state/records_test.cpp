#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "state/app_paths.h"
#include "state/watch_records.h"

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

TEST(PathStatsFigures, Cases) {
  using S = std::vector<RouteSample>;
  struct Case {
    const char* name;
    S samples;
    std::optional<std::uint32_t> last, avg, jitter;
    std::uint32_t loss;
    const char* level;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt, 0, "unknown"},
      {"all lost", {std::nullopt, std::nullopt}, std::nullopt, std::nullopt, std::nullopt, 100, "down"},
      {"one answer", {40u}, 40u, 40u, std::nullopt, 0, "good"},
      {"steady", {40u, 50u, 40u}, 40u, 43u, 10u, 0, "good"},
      {"jitter 60 is fair", {10u, 70u}, 70u, 40u, 60u, 0, "fair"},
      {"jitter 59 is good", {10u, 69u}, 69u, 39u, 59u, 0, "good"},
      {"last lost", {30u, std::nullopt}, std::nullopt, 30u, std::nullopt, 50, "poor"},
      {"lost skipped in jitter", {10u, std::nullopt, 20u}, 20u, 15u, 10u, 33, "poor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = path_stats(PathMode::Exit, c.samples, 60);
    EXPECT_EQ(stats.samples, c.samples);
    EXPECT_EQ(stats.last, c.last);
    EXPECT_EQ(stats.avg, c.avg);
    EXPECT_EQ(stats.jitter, c.jitter);
    EXPECT_EQ(stats.loss, c.loss);
    EXPECT_EQ(stats.level, c.level);
    EXPECT_EQ(stats.interval_ms, 60000u);
    EXPECT_EQ(stats.mode, PathMode::Exit);
  }
  // Loss boundaries: 1 of 20 lost is 5 (fair), 1 of 21 is 4 (good), 1 of 5 is 20 (poor), 19 of 100 is fair.
  S one_of_20(19, 30u);
  one_of_20.push_back(std::nullopt);
  EXPECT_EQ(path_stats(PathMode::Exit, one_of_20, 60).level, "fair");
  S one_of_21(20, 30u);
  one_of_21.push_back(std::nullopt);
  EXPECT_EQ(path_stats(PathMode::Exit, one_of_21, 60).level, "good");
  S one_of_5(4, 30u);
  one_of_5.push_back(std::nullopt);
  EXPECT_EQ(path_stats(PathMode::Exit, one_of_5, 60).level, "poor");
  S nineteen_of_100(81, 30u);
  nineteen_of_100.resize(100);
  EXPECT_EQ(path_stats(PathMode::Exit, nineteen_of_100, 60).loss, 19u);
  EXPECT_EQ(path_stats(PathMode::Exit, nineteen_of_100, 60).level, "fair");
  EXPECT_EQ(path_stats(PathMode::Idle, {}, 2).interval_ms, 2000u);
  EXPECT_EQ(path_mode_text(PathMode::Relay), "relay");
}

}  // namespace
}  // namespace kavro
