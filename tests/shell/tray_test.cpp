#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/app_config.h"
#include "helpers/as_root.h"
#include "helpers/temp_dir.h"
#include "platform/desktop/tray_icon.h"
#include "shell/app_context.h"
#include "shell/icon_images.h"
#include "shell/tray.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
}

namespace kavro {
namespace {

using testing::file_mode;
using testing::TempDir;

struct Rgba {
  int r, g, b, a;
};

Rgba pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The pixels of a PNG file as straight RGBA, rows top down.
struct Loaded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
Loaded load_png(const std::filesystem::path& file) {
  Loaded out;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << file << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return out;
  }
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << file;
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4) << file;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < out.height; ++y)
    out.pixels.insert(out.pixels.end(), rows + y * stride, rows + y * stride + out.width * 4);
  g_object_unref(pixbuf);
  return out;
}

// --- the pictures ----------------------------------------------------------

TEST(TrayIcons, RawRgbaOf96By96) {
  for (const RgbaImage* image : {&TRAY_ICON_OFF, &TRAY_ICON_ON}) {
    EXPECT_EQ(image->width, 96);
    EXPECT_EQ(image->height, 96);
    EXPECT_EQ(image->pixels.size(), 36864u);
  }
  EXPECT_EQ(WINDOW_ICON.width, 32);
  EXPECT_EQ(WINDOW_ICON.height, 32);
  EXPECT_EQ(WINDOW_ICON.pixels.size(), 4096u);
}

// Same shape, same alpha; every pixel that is not fully transparent has
// the picture's one colour, edge pixels included (straight alpha).
TEST(TrayIcons, SameAlphaAndOneColourEach) {
  int edge = 0, opaque = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      const Rgba off = pixel(TRAY_ICON_OFF, x, y);
      const Rgba on = pixel(TRAY_ICON_ON, x, y);
      ASSERT_EQ(off.a, on.a) << x << "," << y;
      if (off.a == 0) continue;
      (off.a == 255 ? opaque : edge)++;
      ASSERT_TRUE(off.r == 213 && off.g == 217 && off.b == 223) << "off " << x << "," << y;
      ASSERT_TRUE(on.r == 163 && on.g == 224 && on.b == 15) << "on " << x << "," << y;
    }
  }
  EXPECT_GT(opaque, 4000);
  EXPECT_GT(edge, 200) << "edges are antialiased through the alpha channel";
}

// The rounded rectangle 2 in from the sides and 6 from top and bottom,
// with the monogram "KV" cut out in its middle.
TEST(TrayIcons, RoundedRectangleWithTheMonogramCutOut) {
  struct Case {
    int x, y, alpha;
    const char* where;
  } cases[] = {
      {0, 48, 0, "left of the rectangle"},
      {95, 48, 0, "right of the rectangle"},
      {48, 4, 0, "above the rectangle"},
      {48, 91, 0, "below the rectangle"},
      {3, 7, 0, "outside the rounded top-left corner"},
      {92, 88, 0, "outside the rounded bottom-right corner"},
      {2, 48, 255, "the left side"},
      {48, 6, 255, "the top side"},
      {8, 48, 255, "left of the monogram"},
      {48, 20, 255, "above the monogram"},
      {48, 75, 255, "below the monogram"},
      {19, 48, 0, "the K's stem"},
      {33, 38, 0, "the K's upper arm"},
      {36, 60, 0, "the K's lower leg"},
      {41, 38, 255, "beside the K's upper arm"},
      {27, 62, 255, "between the K's stem and leg"},
      {48, 48, 255, "between the letters"},
      {55, 35, 0, "the V's left stroke"},
      {76, 35, 0, "the V's right stroke"},
      {66, 62, 0, "the V's foot"},
      {66, 38, 255, "inside the V's opening"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(TRAY_ICON_OFF, c.x, c.y).a, c.alpha) << c.where << " (" << c.x << "," << c.y << ")";
  }
  // The monogram spans about 67 x 35 pixels: the cut-out's extent.
  int left = 96, right = -1, top = 96, bottom = -1;
  for (int y = 10; y < 86; ++y) {
    for (int x = 10; x < 86; ++x) {
      if (pixel(TRAY_ICON_OFF, x, y).a < 128) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_NEAR(right - left + 1, 67, 2);
  EXPECT_NEAR(bottom - top + 1, 35, 2);
}

TEST(WindowIcon, IsTheDefaultIconOfEveryWindow) {
  AppContext context = build_context(ASSET_TABLE);
  ASSERT_TRUE(context.default_icon);
  EXPECT_EQ(context.default_icon->pixels.data(), WINDOW_ICON.pixels.data());
  EXPECT_EQ(pixel(WINDOW_ICON, 0, 0).a, 0) << "rounded corner";
  EXPECT_EQ(pixel(WINDOW_ICON, 2, 16).a, 255);
  EXPECT_EQ(pixel(WINDOW_ICON, 6, 16).a, 0) << "the K's stem";
}

// The packaging icons, drawn the same way; the 32 x 32 one is the window
// icon.
TEST(PackagingIcons, SizesAndPixels) {
  const std::filesystem::path folder = KAVRO_ICON_DIR;
  struct Case {
    const char* file;
    int size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    Loaded png = load_png(folder / c.file);
    ASSERT_EQ(png.width, c.size) << c.file;
    ASSERT_EQ(png.height, c.size) << c.file;
    auto at = [&](double gx, double gy) {  // a point of the 96 grid
      const int x = static_cast<int>(gx * c.size / 96), y = static_cast<int>(gy * c.size / 96);
      const std::uint8_t* p = &png.pixels[(static_cast<std::size_t>(y) * c.size + x) * 4];
      return Rgba{p[0], p[1], p[2], p[3]};
    };
    const Rgba solid = at(8, 48);
    EXPECT_TRUE(solid.r == 163 && solid.g == 224 && solid.b == 15 && solid.a == 255) << c.file;
    EXPECT_EQ(at(19.5, 48).a, 0) << c.file << ": the monogram is cut out";
    EXPECT_EQ(at(0.5, 0.5).a, 0) << c.file << ": outside the rectangle";
  }
  Loaded small = load_png(folder / "32x32.png");
  EXPECT_TRUE(
      std::equal(small.pixels.begin(), small.pixels.end(), WINDOW_ICON.pixels.begin(), WINDOW_ICON.pixels.end()));
}

// --- the private picture folder --------------------------------------------

TEST(IconThemeFolder, PrivateFolderWithAnUnguessableName) {
  TempDir parent;
  auto a = IconThemeFolder::create(parent.path(), "kavro");
  auto b = IconThemeFolder::create(parent.path(), "kavro");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->path(), b->path());
  for (const auto* folder : {&*a, &*b}) {
    EXPECT_EQ(folder->path().parent_path(), parent.path());
    EXPECT_TRUE(folder->path().filename().string().starts_with("kavro-"));
    EXPECT_EQ(file_mode(folder->path()), 0700u) << "only the user may enter it";
  }

  // A missing parent is made private too.
  auto nested = IconThemeFolder::create(parent / "run" / "user", "kavro");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(file_mode(parent / "run" / "user"), 0700u);
  EXPECT_EQ(file_mode(nested->path()), 0700u);

  EXPECT_FALSE(IconThemeFolder::create("relative/run", "kavro"));
  EXPECT_FALSE(IconThemeFolder::create("", "kavro"));
  // A parent that is a file.
  testing::write_text(parent / "file", "x");
  EXPECT_FALSE(IconThemeFolder::create(parent / "file", "kavro"));
}

// The picture folders of killed runs go at the next start: only this
// class's own, holding nothing but its pictures.
TEST(IconThemeFolder, StaleFoldersOfKilledRunsAreRemoved) {
  TempDir parent;
  std::vector<std::filesystem::path> stale;
  for (int i = 0; i < 3; ++i) {
    auto folder = IconThemeFolder::create(parent.path(), "kavro");
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(folder->add(i == 0 ? TRAY_ICON_OFF : TRAY_ICON_ON));
    stale.push_back(folder->path());  // never removed: the run was killed
  }
  testing::write_text(stale[2] / "kavro-0123456789abcdef.part", "half");
  // Not ours: another prefix, another name form, a foreign file inside, a
  // file, a link to a folder of pictures.
  auto other = IconThemeFolder::create(parent.path(), "other");
  ASSERT_TRUE(other);
  std::filesystem::create_directory(parent / "kavro-ab");
  std::filesystem::create_directory(parent / "kavro-notes1");
  testing::write_text(parent / "kavro-notes1" / "notes.txt", "mine");
  testing::write_text(parent / "kavro-ABCDEF", "a file");
  TempDir elsewhere;
  auto linked = IconThemeFolder::create(elsewhere.path(), "kavro");
  ASSERT_TRUE(linked && linked->add(TRAY_ICON_OFF));
  std::filesystem::create_symlink(linked->path(), parent / "kavro-LINKED");

  EXPECT_EQ(IconThemeFolder::remove_stale(parent.path(), "kavro"), 3);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(parent.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{other->path().filename().string(), "kavro-ab", "kavro-notes1",
                                         "kavro-ABCDEF", "kavro-LINKED"}));
  EXPECT_FALSE(std::filesystem::is_empty(linked->path())) << "what a link leads to stays";
  EXPECT_EQ(IconThemeFolder::remove_stale(parent / "missing", "kavro"), 0);
  EXPECT_EQ(IconThemeFolder::remove_stale("relative", "kavro"), 0);
}

// A folder a live instance uses is never stale, whoever cleans up: an
// instance of another session, or of another home, may share the runtime
// folder.  Only a folder no process holds goes.
TEST(IconThemeFolder, FolderOfALiveInstanceIsNotStale) {
  TempDir parent;
  auto live = IconThemeFolder::create(parent.path(), "kavro");
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(live->add(TRAY_ICON_ON));
  std::filesystem::path left;
  {
    auto killed = IconThemeFolder::create(parent.path(), "kavro");
    ASSERT_TRUE(killed && killed->add(TRAY_ICON_OFF));
    left = killed->path();  // the run ended without removing it
  }
  EXPECT_EQ(IconThemeFolder::remove_stale(parent.path(), "kavro"), 1);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::is_empty(live->path())) << "the live folder keeps its pictures";
  EXPECT_TRUE(live->add(TRAY_ICON_OFF)) << "and takes new ones";
  const auto live_path = live->path();
  live->remove();
  EXPECT_FALSE(std::filesystem::exists(live_path));
}

// The pictures go to the first usable of the runtime folder and the cache
// folder: a runtime folder that cannot be made or written (kept after su,
// say), or that is another account's, is passed over for a private folder
// of the user's own in the cache, so that the program still starts.
// foreign: the runtime folder is another account's; else a file is in its
// way.
void check_falls_back_to_the_cache(bool foreign) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
    ~Saved() {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  };
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return Saved{name, v ? std::optional<std::string>(v) : std::nullopt};
  };
  Saved runtime_kept = saved("XDG_RUNTIME_DIR");
  Saved cache_kept = saved("XDG_CACHE_HOME");
  TempDir root;
  std::filesystem::path runtime;
  testing::write_text(root / "file", "x");
  if (foreign) {
    const uid_t other = testing::another_account();
    runtime = root / ("run-" + std::to_string(other));
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), other, other), 0);
  } else {
    runtime = root / "file" / "run";
  }
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  // The temporary folder, the last resort, is out of reach here.
  const testing::ScopedEnv temp("TMPDIR", (root / "file" / "tmp").string());
  const auto parents = IconThemeFolder::default_parents();
  ASSERT_EQ(parents, (std::vector<std::filesystem::path>{runtime, root / "cache", root / "file" / "tmp"}));
  auto folder = IconThemeFolder::create_in_first(parents, "kavro");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path().parent_path(), root / "cache");
  EXPECT_EQ(file_mode(folder->path()), 0700u);
  struct stat info {};
  ASSERT_EQ(::stat(folder->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  if (foreign) {
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "nothing put in another account's folder";
  }
  // Nowhere usable: the error names each folder's reason.
  ::setenv("XDG_CACHE_HOME", (root / "file" / "cache").c_str(), 1);
  auto none = IconThemeFolder::create_in_first(IconThemeFolder::default_parents(), "kavro");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find(runtime.string()), std::string::npos) << none.error();
  EXPECT_NE(none.error().find((root / "file" / "cache").string()), std::string::npos) << none.error();
  folder->remove();
}

TEST(IconThemeFolder, RuntimeFolderThatCannotBeMadeFallsBackToTheCache) { check_falls_back_to_the_cache(false); }

class IconThemeFolderAsRoot : public testing::AsRoot {};

TEST_F(IconThemeFolderAsRoot, RuntimeFolderOfAnotherAccountFallsBackToTheCache) {
  check_falls_back_to_the_cache(true);
}

// A session with no runtime folder, no cache folder and no home (HOME and
// XDG_RUNTIME_DIR unset, say) still gets a private folder for its tray
// pictures: one of its own in the system's temporary folder.
TEST(IconThemeFolder, NoRuntimeCacheOrHomeFallsBackToTheTemporaryFolder) {
  TempDir own_temp;
  const struct {
    const char* name;
    std::optional<std::string> tmpdir;
    std::filesystem::path parent;
  } cases[] = {{"TMPDIR", own_temp.path().string(), own_temp.path()},
               {"TMPDIR unset: /tmp, root's and sticky", std::nullopt, "/tmp"}};
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv temp("TMPDIR", c.tmpdir);
    const auto parents = IconThemeFolder::default_parents();
    EXPECT_EQ(parents, std::vector<std::filesystem::path>{c.parent});
    auto folder = IconThemeFolder::create_in_first(parents, "kavro");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->path().parent_path(), c.parent);
    EXPECT_EQ(file_mode(folder->path()), 0700u);
    struct stat info {};
    ASSERT_EQ(::stat(folder->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(folder->add(TRAY_ICON_OFF));
    const auto made = folder->path();
    folder->remove();
    EXPECT_FALSE(std::filesystem::exists(made));
  }
}

TEST(IconThemeFolder, EachPictureOnceByItsPixels) {
  TempDir parent;
  auto folder = IconThemeFolder::create(parent.path(), "kavro");
  ASSERT_TRUE(folder) << folder.error();
  auto off = folder->add(TRAY_ICON_OFF);
  auto on = folder->add(TRAY_ICON_ON);
  auto off_again = folder->add(TRAY_ICON_OFF);
  ASSERT_TRUE(off && on && off_again);
  EXPECT_NE(*off, *on);
  EXPECT_EQ(*off, *off_again);
  EXPECT_TRUE(off->starts_with("kavro-"));

  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder->path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{*off + ".png", *on + ".png"})) << "no partial files are left";

  // The file holds the picture exactly.
  Loaded png = load_png(folder->path() / (*on + ".png"));
  ASSERT_EQ(png.width, 96);
  EXPECT_TRUE(
      std::equal(png.pixels.begin(), png.pixels.end(), TRAY_ICON_ON.pixels.begin(), TRAY_ICON_ON.pixels.end()));

  const std::uint8_t short_pixels[8] = {};
  EXPECT_FALSE(folder->add(RgbaImage{96, 96, short_pixels})) << "a size that does not match its pixels";

  const auto path = folder->path();
  folder->remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(folder->add(TRAY_ICON_OFF)) << "nothing is written once removed";
}

// --- placing the pop-up ----------------------------------------------------

TrayEvent icon_at(double x, double y, double w, double h) {
  TrayEvent event;
  event.x = x, event.y = y, event.width = w, event.height = h;
  return event;
}

TEST(PlaceTrayPopup, NextToTheIconInsideItsMonitor) {
  const std::vector<MonitorArea> one = {{0, 0, 1920, 1080, 1}};
  const std::vector<MonitorArea> two = {{0, 0, 1920, 1080, 1}, {1920, 0, 3840, 2160, 2}};
  struct Case {
    const char* what;
    TrayEvent icon;
    double window_scale, height;
    std::vector<MonitorArea> monitors;
    double left, top;
    bool above;
    double bottom, scale;
  } cases[] = {
      // 1050 + 24 + 6 + 400 passes the bottom: above, limited on the right.
      {"bottom right (the worked example)", icon_at(1800, 1050, 24, 24), 1, 400, one, 1530, 644, true, 1044, 1},
      {"top edge: below", icon_at(900, 0, 24, 24), 1, 300, one, 722, 30, false, 0, 0},
      {"left edge: 10 inside", icon_at(0, 0, 24, 24), 1, 300, one, 10, 30, false, 0, 0},
      {"right edge: 10 inside", icon_at(1900, 0, 24, 24), 1, 300, one, 1530, 30, false, 0, 0},
      {"exactly fits below", icon_at(900, 750, 24, 24), 1, 300, one, 722, 780, false, 0, 0},
      {"one pixel too low", icon_at(900, 751, 24, 24), 1, 300, one, 722, 445, true, 745, 1},
      {"on the second monitor, scale 2", icon_at(3000, 2100, 48, 48), 1, 300, two, 2644, 1488, true, 2088, 2},
      {"a panel over the bottom edge still finds its monitor", icon_at(100, 1070, 24, 40), 1, 300, one, 10, 764, true,
       1064, 1},
      {"on no monitor: centred below with the window's scale", icon_at(5000, 5000, 24, 24), 2, 300, one, 4632, 5036,
       false, 0, 0},
      {"no monitors at all", icon_at(100, 100, 24, 24), 1, 300, {}, -78, 130, false, 0, 0},
      {"a monitor too narrow: the left margin wins",
       icon_at(100, 10, 24, 24),
       1,
       300,
       {{0, 0, 300, 1000, 1}},
       10,
       40,
       false,
       0,
       0},
      {"never above the monitor's top",
       icon_at(100, 100, 24, 24),
       1,
       640,
       {{0, 0, 1000, 700, 1}},
       10,
       0,
       true,
       94,
       1},
  };
  for (const auto& c : cases) {
    const PopupSpot spot = place_tray_popup(c.icon, c.window_scale, c.height, c.monitors);
    EXPECT_DOUBLE_EQ(spot.left, c.left) << c.what;
    EXPECT_DOUBLE_EQ(spot.top, c.top) << c.what;
    EXPECT_EQ(spot.placement.above, c.above) << c.what;
    EXPECT_DOUBLE_EQ(spot.placement.x, c.left) << c.what;
    if (c.above) {
      EXPECT_DOUBLE_EQ(spot.placement.bottom, c.bottom) << c.what;
      EXPECT_DOUBLE_EQ(spot.placement.scale, c.scale) << c.what;
    }
  }
}

}  // namespace
}  // namespace kavro
