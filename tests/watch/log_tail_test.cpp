/*
 * Checks the log reader used by the usage report against files written into a temporary directory.
 * read_log_tail returns the complete new lines after an offset, the offset to resume from and the
 * file's identity; it caps each read and jumps ahead when the backlog is too large. A test passes
 * the identity from one read into the next. without_secrets, read_device_info and parse_log_offset
 * are checked against tables of input and expected output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "helpers/temp_dir.h"
#include "watch/log_tail.h"
#include "watch/usage_report.h"

namespace kavro::testing {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Truncating lets one path be reused across cases, and binary mode keeps CR bytes and invalid
  // UTF-8 exactly as given.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// n lines "line 0001 ...", each `width` bytes with its line feed.
std::string numbered_lines(int n, std::size_t width = 100, int first = 0) {
  std::string out;
  for (int i = first; i < first + n; ++i) {
    // Dropping the leading 1 of 100000 + i pads the number to five digits, e.g. i = 7 gives
    // "100007", then "00007".
    std::string line = "line " + std::to_string(100000 + i).substr(1) + " ";
    // Padding to width - 1 and adding the line feed makes each line exactly width bytes, so line k
    // starts at byte k * width; all the offsets in the cases rest on this.
    line.resize(width - 1, 'x');
    out += line + "\n";
  }
  return out;
}

TEST(LogTail, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t offset;
    std::vector<std::string> lines;  // empty with first_line set: check only the count and ends
    std::uint64_t new_offset;
    std::size_t count = 0;  // when lines is not listed
    std::string first_line;
    std::string last_line;
  };
  const std::string big = numbered_lines(10000);  // 1,000,000 bytes
  const std::string four_hundred = numbered_lines(400);
  // The reader passes over the first 49,152 bytes of this 60,007-byte text, and a read from there
  // returns the 10,848 remaining y bytes as one line, then "after".
  const std::string long_line = std::string(60000, 'y') + "\nafter\n";
  const Case cases[] = {
      {"from the start", "a\nb\n", 0, {"a", "b"}, 4},
      {"from the offset", "a\nb\nc\n", 2, {"b", "c"}, 6},
      {"nothing new", "a\n", 2, {}, 2},
      {"a last line without its line feed waits", "a\nb", 0, {"a"}, 2},
      {"CRLF and trailing white space", "x\r\ny \t\u00a0\r\n", 0, {"x", "y"}, 10},
      {"blank lines are passed over", "\n  \n\t\r\nz\n", 0, {"z"}, 9},
      {"leading white space stays", "  indented\n", 0, {"  indented"}, 11},
      {"invalid UTF-8", "\xFF\xFE ok\n\xE2\x82\n", 0, {"\uFFFD\uFFFD ok", "\uFFFD"}, 9},
      {"a shrunk file is read from its start", "new\n", 5000, {"new"}, 4},
      {"400 lines: 300 now", four_hundred, 0, {}, 300 * 100, 300, "line 00000", "line 00299"},
      {"the other 100 next time", four_hundred, 300 * 100, {}, 400 * 100, 100, "line 00300", "line 00399"},
      {"a backlog of 256 KiB exactly is read from the offset",
       numbered_lines(2621) + std::string(43, 'z') + "\n",
       0,
       {},
       300 * 100,
       300,
       "line 00000",
       "line 00299"},
      {"one byte more jumps to the end",
       numbered_lines(2621) + std::string(44, 'z') + "\n",
       0,
       {},
       243000,
       300,
       "line 02130",
       "line 02429"},
      {"1 MB unread: the last 48 KiB, its cut first line dropped",
       big,
       0,
       {},
       1000000 - 49152 + 52 + 300 * 100,
       300,
       "line 09509",
       "line 09808"},
      {"a line longer than the window is passed over", long_line, 0, {}, 49152, 0, "", ""},
      {"its rest is a line of its own", long_line, 49152, {std::string(60000 - 49152, 'y'), "after"}, 60007},
      {"a long line still being written waits", std::string(3000, 'w'), 0, {}, 0},
  };
  TempDir dir;
  const auto path = dir.path() / "mqp4.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    auto tail = read_log_tail(path, c.offset, std::nullopt);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(tail->offset, c.new_offset);
    // Cases that list their lines are compared whole, including the line-too-long case, which
    // lists none. The rest check the count and the prefixes of the first and last line, since
    // numbered lines go on with x padding.
    if (c.first_line.empty() && c.count == 0) {
      EXPECT_EQ(tail->lines, c.lines);
      continue;
    }
    ASSERT_EQ(tail->lines.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_TRUE(tail->lines.front().starts_with(c.first_line)) << tail->lines.front();
    EXPECT_TRUE(tail->lines.back().starts_with(c.last_line)) << tail->lines.back();
  }
}

TEST(LogTail, AFileStartedAfreshIsReadFromItsStart) {
  TempDir dir;
  const auto path = dir.path() / "mqp4.log";
  write_file(path, numbered_lines(3));
  auto first = read_log_tail(path, 0, std::nullopt);
  // The reader returns the file's identity; passing it back lets a later read tell a new file from
  // the one already read.
  ASSERT_TRUE(first && first->file);
  EXPECT_EQ(first->offset, 300u);

  // The logger deletes the file and begins a new one, which grows past
  // the old offset before the next read.
  std::filesystem::remove(path);
  // The new file is 500 bytes, past the old offset of 300, so its size shows no change. Only the
  // differing identity makes the reader start at byte 0 and return all five lines.
  write_file(path, numbered_lines(5, 100, 50));
  auto same_name = read_log_tail(path, first->offset, first->file);
  ASSERT_TRUE(same_name && same_name->file);
  EXPECT_NE(*same_name->file, *first->file);
  ASSERT_EQ(same_name->lines.size(), 5u);
  EXPECT_TRUE(same_name->lines.front().starts_with("line 00050"));
  EXPECT_EQ(same_name->offset, 500u);

  // The same file goes on from the offset.
  std::ofstream(path, std::ios::app) << numbered_lines(1, 100, 60);
  auto more = read_log_tail(path, same_name->offset, same_name->file);
  ASSERT_TRUE(more);
  ASSERT_EQ(more->lines.size(), 1u);
  EXPECT_TRUE(more->lines[0].starts_with("line 00060"));

  EXPECT_FALSE(read_log_tail(dir.path() / "missing.log", 0, std::nullopt));
}

// The usage report reads only what the logger writes: the user's own
// regular file.  A link at the log's path (to another account's file, say)
// is not followed, and a FIFO there, with a writer that sends nothing, does
// not hold the reader.
TEST(LogTail, OnlyTheUsersOwnRegularFileIsRead) {
  TempDir dir;
  const auto path = dir.path() / "mqp4.log";
  write_file(dir.path() / "elsewhere.log", numbered_lines(3));
  std::filesystem::create_symlink(dir.path() / "elsewhere.log", path);
  auto linked = read_log_tail(path, 0, std::nullopt);
  ASSERT_FALSE(linked) << linked->lines.size() << " lines read through the link";
  EXPECT_EQ(linked.error(), "it is a symbolic link");

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, and keeps the FIFO open
  ASSERT_GE(writer, 0);
  // The writer is still open here, so an attempt to read the FIFO would wait; the reader has to
  // refuse by the file's type.
  auto fifo = read_log_tail(path, 0, std::nullopt);
  ::close(writer);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "it is a FIFO");
}

TEST(LogTail, SecretsAreTakenOut) {
  // Every occurrence of this exact token becomes [token]. With no token, the last check shows the
  // text left as it is.
  const std::optional<std::string> token = "tok-9f8e7d";
  // A Bearer value runs to a comma or the end of the line, and the spaces before it stay; a bare
  // Bearer stays. A password value is hidden in JSON under any key case, with escaped quotes
  // included, in a query string up to &, and between single quotes. The word password with no
  // value after it, or inside a longer word, is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"api GET /api/auth/me -> 200 in 12 ms", "api GET /api/auth/me -> 200 in 12 ms"},
      {"token tok-9f8e7d leaked twice tok-9f8e7d", "token [token] leaked twice [token]"},
      {"Authorization: Bearer abc.DEF-123_x~+/=", "Authorization: Bearer [token]"},
      {"authorization: bearer  zzz, next", "authorization: bearer  [token], next"},
      {"Bearer", "Bearer"},
      {R"(ui[main] form {"email":"a@b.c","password":"hunter2"})",
       R"(ui[main] form {"email":"a@b.c","password":"[hidden]"})"},
      {R"({"Password" : "with \"quote\" inside", "x":1})", R"({"Password" : "[hidden]", "x":1})"},
      {"POST /login?user=a&password=hunter2&x=1", "POST /login?user=a&password=[hidden]&x=1"},
      {"password = 's3cret' here", "password = '[hidden]' here"},
      {"sign-in failed: wrong password: try again", "sign-in failed: wrong password: try again"},
      {"passwordless sign-in", "passwordless sign-in"},
  };
  for (const auto& [line, sent] : cases) EXPECT_EQ(without_secrets(line, token), sent) << line;
  EXPECT_EQ(without_secrets("tok-9f8e7d", std::nullopt), "tok-9f8e7d") << "no token to look for";
}

TEST(UsageFacts, DeviceInfo) {
  TempDir dir;
  const auto os = dir.path() / "os-release";
  const auto model = dir.path() / "product_name";
  struct Case {
    const char* name;
    std::optional<std::string> os_release;  // none: no file
    std::optional<std::string> product;
    std::optional<std::string> lang;
    DeviceInfo expected;
  };
  const auto info = [](std::string locale, std::string model_name, std::string os_version) {
    DeviceInfo d;
    d.app_version = "0.1.27";
    d.locale = std::move(locale);
    d.model = std::move(model_name);
    d.os_version = std::move(os_version);
    return d;
  };
  // os_version comes from the first PRETTY_NAME line, quoted or not, with the CR dropped; a
  // lowercase or indented key doesn't count. The model is trimmed and invalid bytes become U+FFFD.
  // A missing or invalid language gives an empty locale.
  const Case cases[] = {
      {"quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", " ThinkPad X1 \n",
       "fa_IR.UTF-8", info("fa_IR.UTF-8", "ThinkPad X1", "Debian GNU/Linux 12 (bookworm)")},
      {"unquoted, CRLF, the first line only", "PRETTY_NAME=Arch Linux\r\nPRETTY_NAME=Other\n", std::nullopt,
       std::nullopt, info("", "", "Arch Linux")},
      {"no such line", "NAME=x\n pretty_name=y\n", "", "C", info("C", "", "")},
      {"no files", std::nullopt, std::nullopt, std::string("\xFF"), info("", "", "")},
      {"quotes only at the ends go", "PRETTY_NAME=\"\"a \"b\"\"\"", "\xFFpc", "en_US",
       info("en_US", "\uFFFDpc", "a \"b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both files first keeps a case with no file from reading the previous case's.
    std::filesystem::remove(os);
    std::filesystem::remove(model);
    if (c.os_release) write_file(os, *c.os_release);
    if (c.product) write_file(model, *c.product);
    EXPECT_EQ(read_device_info(DeviceSources{os, model, c.lang}), c.expected);
  }
}

TEST(UsageFacts, OffsetFileText) {
  // Only decimal digits, with surrounding white space and one optional leading +, are read.
  // Anything else, including a value above 18446744073709551615 (the uint64 maximum), gives 0, as
  // an empty file does.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1234", 1234},
      {" \n 77 \t\n", 77},
      {"+5", 5},
      {"", 0},
      {"-5", 0},
      {"12a", 0},
      {"1 2", 0},
      {"++5", 0},
      {"+", 0},
      {"0x10", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0},
      {"\xFF"
       "1",
       0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_log_offset(text), value) << '"' << text << '"';
}

}  // namespace
}  // namespace kavro::testing
