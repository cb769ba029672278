#include "platform/base/own_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "helpers/temp_dir.h"

namespace kavro {
namespace {

using testing::TempDir;

// A file under /proc says it holds 0 bytes whatever it gives (some never
// end): the bound holds while it is read, not only against the size the
// file reports.  The same file under a bound it fits in is read whole, so
// the refusal is the bound's.
TEST(OwnFile, ReadHeldToTheBoundWhateverSizeTheFileReports) {
  constexpr std::size_t kSmall = 256;
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/maps", dir / "settings.json");
  for (const auto& path : {std::filesystem::path("/proc/self/maps"), dir / "settings.json"}) {
    SCOPED_TRACE(path.string());
    auto whole = read_own_file(path, Links::Follow, 16 * 1024 * 1024);
    ASSERT_TRUE(whole) << whole.error().text;
    ASSERT_GT(whole->size(), kSmall) << "the file gives more than the small bound";

    auto bounded = read_own_file(path, Links::Follow, kSmall);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().kind, OwnFileRefusal::Kind::TooBig);
    EXPECT_EQ(bounded.error().text, "it holds more than 256 bytes");
  }
}

// A descriptor with no size at all (a pipe): up to the bound is read, one
// byte more is EFBIG.
TEST(OwnFile, ReadToEndOfAPipeStopsPastTheBound) {
  struct Case {
    std::size_t bytes;
    std::size_t limit;
    bool fits;
  };
  for (const Case c : {Case{1024, 1024, true}, Case{1025, 1024, false}, Case{20000, 1024, false}, Case{0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, bound " + std::to_string(c.limit));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text(c.bytes, 'x');
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    auto got = read_to_end(ends[0], c.limit);
    ::close(ends[0]);
    if (c.fits) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, text);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), EFBIG);
    }
  }
}

}  // namespace
}  // namespace kavro
