/*
 * Tests the logging layer: the level chosen from an environment value, the filter on level and
 * target, the line layout and local time stamp, setup and shutdown with standard output and a
 * file, the permission and ownership rules for the log folder and file, size-limited rotation in
 * SizeLimitedFileSink, whole lines under many threads, and log_safe escaping. LogFixture sends
 * output to a tmpfile stream so a test can read back exactly what was written. The sink tests
 * format each line as the bare message plus a newline so that sizes can be hit to the byte.
 */
#include "platform/base/log.h"
#include "platform/base/utf8_text.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/base/log_sinks.h"
#include "helpers/as_root.h"
#include "helpers/temp_dir.h"

namespace kavro::log {
namespace {

using kavro::testing::read_text;
using kavro::testing::TempDir;
using kavro::testing::write_text;

// Flushes so buffered lines reach the file, then rewinds, because the stream's position is at the
// end after writing.
std::string read_stream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) out.append(buffer, got);
  return out;
}

// getline drops each newline and adds no entry after a final one, so n complete lines give n
// entries.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logging set up to a temporary stream and, when asked, a file.
class LogFixture : public ::testing::Test {
 protected:
  // Logging is shut down before the stream is closed, since a sink may still hold the FILE
  // pointer.
  void TearDown() override {
    shutdown_logging();
    if (stream_) std::fclose(stream_);
  }
  // An ASSERT in this helper returns only from the helper, so a test calling it carries on after a
  // failed setup.
  void start(Level level, bool with_file = false) {
    stream_ = std::tmpfile();
    Config config;
    config.max_level = level;
    config.stdout_stream = stream_;
    if (with_file) config.file = dir_ / "logs/mqp4.log";
    ASSERT_TRUE(init_logging(config));
  }
  std::string out() { return read_stream(stream_); }
  TempDir dir_;
  std::FILE* stream_ = nullptr;
};

TEST(LogLevel, FromTheVariable) {
  // Only the exact text "1" selects Debug; "01", "true", padded, empty, invalid and null values
  // all fall back to Info.
  EXPECT_EQ(level_from_env("1"), Level::Debug);
  for (const char* value : {"true", "01", " 1", "1 ", "", "2", "\xff"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(level_from_env(value), Level::Info);
  }
  EXPECT_EQ(level_from_env(nullptr), Level::Info);
}

TEST(LogFilter, Cases) {
  struct Case {
    Level level;
    const char* target;
    bool kept;
  };
  // Targets starting with desktop_lib are kept at Debug and Info; the prefix test is
  // case-sensitive, so desktop_library passes and desktop_li or Desktop_lib do not. Other targets
  // are kept only from Warn up, the empty target included.
  const std::vector<Case> cases = {
      {Level::Info, "desktop_lib", true},
      {Level::Debug, "desktop_lib::dns::linux", true},
      {Level::Info, "desktop_library", true},  // same eleven characters, more letters
      {Level::Info, "desktop_li", false},
      {Level::Info, "Desktop_lib", false},
      {Level::Info, "webkit", false},
      {Level::Debug, "hyper", false},
      {Level::Trace, "other", false},
      {Level::Warn, "other", true},
      {Level::Error, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(keep_log_record(c.level, c.target), c.kept);
  }
}

TEST_F(LogFixture, LineLayout) {
  start(Level::Info);
  info("desktop_lib", "quitting");
  warn("desktop_lib::dns", "dns {} {}", "x", 5);
  error("other", "boom");
  auto lines = split_lines(out());
  ASSERT_EQ(lines.size(), 3u);
  // A stamp is [YYYY-MM-DD][HH:MM:SS], followed by [LEVEL][target] and the message with its {}
  // arguments filled in order.
  const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + R"(\[INFO\]\[desktop_lib\] quitting)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"(\[WARN\]\[desktop_lib::dns\] dns x 5)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + R"(\[ERROR\]\[other\] boom)"))) << lines[2];
}

TEST_F(LogFixture, LocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
  ::tzset();
  start(Level::Info);
  // The logger's own clock: time() reads a coarser one, which can still
  // show the last second just after the logger's has turned.
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const std::time_t before = now();
  info("desktop_lib", "tick");
  const std::time_t after = now();
  auto line = out();
  // TZ is restored before any assertion, so a failure cannot leave the zone changed for later
  // tests; if it was unset, it is removed again.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // Rebuilds the expected local stamp by adding five hours to UTC and formatting with gmtime_r, so
  // it does not rely on the zone setting.
  auto stamp_of = [](std::time_t t) {
    t += 5 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return std::string(buffer);
  };
  // Any second from before to after: the call may take longer than one.
  bool stamped = false;
  // before and after differ only if a second boundary was crossed during the call; each second in
  // between is accepted.
  for (std::time_t t = before; t <= after; ++t) stamped = stamped || line.starts_with(stamp_of(t));
  EXPECT_TRUE(stamped) << line;
}

// At Info, Debug and Trace are dropped even for desktop_lib, Info from another target is dropped
// by the target filter, and Warn from another target passes.
TEST_F(LogFixture, FilterAtInfo) {
  start(Level::Info);
  debug("desktop_lib", "d");
  info("desktop_lib::api", "i");
  info("reqwest", "other info");
  warn("reqwest", "other warn");
  write(Level::Trace, "desktop_lib", "t");
  auto text = out();
  EXPECT_EQ(text.find("[DEBUG]"), std::string::npos);
  EXPECT_NE(text.find("[INFO][desktop_lib::api] i\n"), std::string::npos);
  EXPECT_EQ(text.find("other info"), std::string::npos);
  EXPECT_NE(text.find("[WARN][reqwest] other warn\n"), std::string::npos);
  EXPECT_EQ(text.find("TRACE"), std::string::npos);
}

// At Debug the own target's Debug passes, another target's Debug is still dropped, and Trace stays
// below the level.
TEST_F(LogFixture, FilterAtDebug) {
  start(Level::Debug);
  debug("desktop_lib::pet", "mine");
  debug("tao", "theirs");
  warn("tao", "their warning");
  write(Level::Trace, "desktop_lib", "t");
  auto text = out();
  EXPECT_NE(text.find("[DEBUG][desktop_lib::pet] mine\n"), std::string::npos);
  EXPECT_EQ(text.find("theirs"), std::string::npos);
  EXPECT_NE(text.find("their warning"), std::string::npos);
  EXPECT_EQ(text.find("TRACE"), std::string::npos);
}

// Calls before init_logging and after shutdown_logging write nothing and do not fail.
TEST(LogSetup, NothingBeforeSetupAndAfterShutdown) {
  std::FILE* stream = std::tmpfile();
  info("desktop_lib", "too early");
  Config config;
  config.stdout_stream = stream;
  ASSERT_TRUE(init_logging(config));
  shutdown_logging();
  info("desktop_lib", "too late");
  EXPECT_EQ(read_stream(stream), "");
  std::fclose(stream);
}

// Both outputs receive the same text byte for byte, the Warn from another target included.
TEST_F(LogFixture, StdoutAndFileGetTheSameLines) {
  start(Level::Debug, /*with_file=*/true);
  info("desktop_lib", "one");
  debug("desktop_lib::state", "two");
  warn("x", "three");
  auto text = out();
  EXPECT_EQ(split_lines(text).size(), 3u);
  EXPECT_EQ(read_text(dir_ / "logs/mqp4.log"), text);
}

// The log holds addresses and DNS servers: other users read none of it,
// whatever the umask.  Folders and files found with group or other bits
// lose them; no bit is ever added (a folder the user made read-only stays
// so).
TEST(LogSetup, OnlyTheUserReadsTheLog) {
  struct Case {
    const char* name;
    std::optional<mode_t> folder_before;  // none: not there
    std::optional<mode_t> file_before;
    mode_t folder_after;
    mode_t file_after;
  };
  // Set-id and sticky bits are cleared, so 03755 becomes 0700; a read-only 0555 folder becomes
  // 0500, losing bits but never gaining write.
  const Case cases[] = {
      {"created", std::nullopt, std::nullopt, 0700, 0600}, {"an open folder and file", 0755, 0644, 0700, 0600},
      {"group-writable", 0775, 0664, 0700, 0600},          {"set-id and sticky bits", 03755, 0640, 0700, 0600},
      {"a read-only folder", 0555, 0644, 0500, 0600},
  };
  // A 022 mask would leave group and other read bits on new files, so the expected 0700 and 0600
  // must come from the code.
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    TempDir dir;
    const auto folder = dir / "data/kavro/logs";
    const auto file = folder / "mqp4.log";
    if (c.folder_before) {
      std::filesystem::create_directories(folder);
      if (c.file_before) {
        write_text(file, "older lines\n");
        ASSERT_EQ(::chmod(file.c_str(), *c.file_before), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), *c.folder_before), 0);
    }
    Config config;
    config.to_stdout = false;
    config.file = file;
    auto started = init_logging(config);
    ASSERT_TRUE(started) << c.name << ": " << started.error();
    shutdown_logging();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.folder_after) << c.name;
    // Modes are checked after shutdown, so the file must exist even though no line was written.
    if (::stat(file.c_str(), &info) == 0) EXPECT_EQ(info.st_mode & 07777, c.file_after) << c.name;
    else ADD_FAILURE() << c.name << ": no log file";
    if (!c.folder_before) {
      // The parents it made are the user's alone too.
      ASSERT_EQ(::stat((dir / "data").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
    }
    ::chmod(folder.c_str(), 0700);
  }
  ::umask(old_mask);
}

// A folder at the file's path, or a regular file where a parent folder should be, makes
// init_logging fail instead of falling back to standard output.
TEST(LogSetup, FailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  std::filesystem::create_directories(dir / "mqp4.log");  // a folder in the way
  Config config;
  config.to_stdout = false;
  config.file = dir / "mqp4.log";
  EXPECT_FALSE(init_logging(config));
  write_text(dir / "file", "x");
  config.file = dir / "file/logs/mqp4.log";
  EXPECT_FALSE(init_logging(config));
  shutdown_logging();
}

// The log file is the user's own regular file or none: a link at its path
// (to another account's file, say) never receives a line, whatever it leads
// to, and a FIFO never holds the start, with a reader or without.  The
// records then go to standard output only, the first saying why; what is
// at the path stays as it is.
TEST(LogSetup, OnlyTheUsersOwnRegularFileIsTheLog) {
  struct Case {
    const char* name;
    const char* why;
  };
  // The two FIFO cases differ only in whether a reader is open when logging starts.
  const Case cases[] = {{"link", "it is a symbolic link"},
                        {"fifo with a reader", "it is a FIFO"},
                        {"fifo without a reader", "it is a FIFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto folder = dir / "logs";
    const auto file = folder / "mqp4.log";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const auto target = dir / "elsewhere.log";
    int reader = -1;
    if (std::string_view(c.name) == "link") {
      write_text(target, "not the log\n");
      std::filesystem::create_symlink(target, file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      if (std::string_view(c.name) == "fifo with a reader") {
        // Opening read-only with O_NONBLOCK returns at once without a writer; with this reader
        // present a writer's open would succeed, so refusing the FIFO cannot depend on the open
        // failing.
        reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      }
    }
    std::FILE* stream = std::tmpfile();
    Config config;
    config.stdout_stream = stream;
    config.file = file;
    auto started = init_logging(config);
    ASSERT_TRUE(started) << started.error();
    info("desktop_lib", "a line of the user's");
    shutdown_logging();
    const auto lines = split_lines(read_stream(stream));
    std::fclose(stream);
    // Exactly two lines reach standard output: the warning giving the reason, then the test's own
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[WARN][desktop_lib] log: the file \"" + file.string() + "\" is not used (" + c.why +
                            "): logging to standard output only"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("a line of the user's"), std::string::npos);
    if (reader >= 0) {
      char buffer[256];
      // A non-blocking read returns 0 or -1 when nothing is waiting, so at most 0 means no bytes
      // came through.
      EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "nothing came through the FIFO";
      ::close(reader);
    }
    // What was at the path stays: the link still leads to its untouched target, and the FIFO is
    // not replaced by a file.
    if (std::string_view(c.name) == "link") {
      EXPECT_TRUE(std::filesystem::is_symlink(file));
      EXPECT_EQ(read_text(target), "not the log\n");
    } else {
      EXPECT_TRUE(std::filesystem::is_fifo(file));
    }
  }
}

// A log folder of another account (a run under sudo leaves one owned by
// root; here the test, as root, plays the user and an account of no one
// the other) is neither taken over nor written to (its mode stays), and
// the error names the owner rather than saying the folder could not be
// made.
class LogSetupAsRoot : public kavro::testing::AsRoot {};

TEST_F(LogSetupAsRoot, FolderOfAnotherAccountIsRefusedAndTheErrorSaysWhose) {
  // chown to this uid makes the folder belong to another account while the test, running as root,
  // plays the user.
  const uid_t other = kavro::testing::another_account();
  TempDir dir;
  const auto folder = dir / "logs";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
  Config config;
  config.to_stdout = false;
  config.file = folder / "mqp4.log";
  auto started = init_logging(config);
  shutdown_logging();
  ASSERT_FALSE(started);
  // Only the start, naming the folder, and the end, giving the owner's uid in parentheses, are
  // checked; the text between is not fixed here.
  EXPECT_TRUE(started.error().starts_with("the log folder " + folder.string() +
                                          " cannot be used: it belongs to another account ("))
      << started.error();
  EXPECT_TRUE(started.error().ends_with("uid " + std::to_string(other) + ")")) << started.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_uid, other);
  // Nothing is created inside the refused folder.
  EXPECT_FALSE(std::filesystem::exists(config.file));
}

// The sink on its own, with lines that are the message and a line feed, so
// the boundaries can be hit to the byte.
std::shared_ptr<SizeLimitedFileSink> open_sink(const std::filesystem::path& path, std::uintmax_t limit) {
  // On failure the error text is shown and null returned so the caller's ASSERT stops the test;
  // the "%v" pattern with a "\n" line end makes each line exactly the message plus one byte.
  auto sink = SizeLimitedFileSink::open(path, limit);
  EXPECT_TRUE(sink) << (sink ? "" : sink.error().text);
  if (!sink) return nullptr;
  (*sink)->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
  return *sink;
}

void put(SizeLimitedFileSink& sink, std::size_t line_length) {
  // line_length counts the newline, so put(sink, 10) writes nine 'y' and a line feed; it must be
  // at least 1.
  std::string message(line_length - 1, 'y');
  spdlog::details::log_msg msg(spdlog::source_loc{}, "desktop_lib", spdlog::level::info, message);
  sink.log(msg);
}

TEST(LogFileSize, Boundaries) {
  constexpr std::uintmax_t kLimit = 2'000'000;
  struct Case {
    const char* name;
    std::uintmax_t before;
    std::size_t line;
    bool rotated;
  };
  // With 1,999,990 bytes present and a limit of 2,000,000, a 10-byte line lands exactly on the
  // limit and is appended, while 11 or 20 bytes would pass it, so the file restarts holding only
  // the new line. An empty file takes even an oversized line, but a single byte already present
  // makes a 2,000,000-byte line rotate.
  const std::vector<Case> cases = {
      {"line would pass the limit", 1'999'990, 20, true},
      {"line reaches the limit exactly", 1'999'990, 10, false},
      {"line one past", 1'999'990, 11, true},
      {"empty file, huge line", 0, 2'000'001, false},
      {"one byte, huge line", 1, 2'000'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "mqp4.log";
    write_text(path, std::string(c.before, 'x'));
    auto sink = open_sink(path, kLimit);
    ASSERT_TRUE(sink);
    put(*sink, c.line);
    auto text = read_text(path);
    if (c.rotated) {
      EXPECT_EQ(text.size(), c.line);
      EXPECT_EQ(text.find('x'), std::string::npos);
    } else {
      EXPECT_EQ(text.size(), c.before + c.line);
    }
    // size() follows the bytes written, matching the file after appends and rotations alike.
    EXPECT_EQ(sink->size(), text.size());
  }
}

TEST(LogFileSize, FullFileRotatesOnTheNextLine) {
  TempDir dir;
  auto path = dir / "mqp4.log";
  write_text(path, std::string(1'999'990, 'x'));
  auto sink = open_sink(path, 2'000'000);
  ASSERT_TRUE(sink);
  // This line fills the file to exactly the limit; the next one-byte line would pass it, so
  // rotation leaves only "\n".
  put(*sink, 10);
  EXPECT_EQ(std::filesystem::file_size(path), 2'000'000u);
  put(*sink, 1);
  EXPECT_EQ(read_text(path), "\n");
}

TEST(LogFileSize, AtSetup) {
  struct Case {
    std::uintmax_t before;
    bool started_afresh;
  };
  // At open, a file already at or past the limit is emptied, while 1,999,999 bytes or an empty
  // file is kept as it is.
  for (const auto& c : std::vector<Case>{{2'000'000, true}, {2'500'000, true}, {1'999'999, false}, {0, false}}) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    auto path = dir / "mqp4.log";
    write_text(path, std::string(c.before, 'x'));
    auto sink = SizeLimitedFileSink::open(path, 2'000'000);
    ASSERT_TRUE(sink);
    EXPECT_EQ(std::filesystem::file_size(path), c.started_afresh ? 0 : c.before);
    EXPECT_EQ((*sink)->size(), c.started_afresh ? 0 : c.before);
  }
}

TEST_F(LogFixture, RotationThroughTheLogger) {
  // Full lines: "[date][time][INFO][desktop_lib] " is 42 bytes.
  auto path = dir_ / "logs/mqp4.log";
  std::filesystem::create_directories(path.parent_path());
  const std::string message(57, 'm');  // 42 + 57 + 1 = 100 bytes
  // The file starts 100 bytes short of the limit, so the first 100-byte line fills it exactly and
  // the second rotates, leaving one line.
  write_text(path, std::string(2'000'000 - 100, 'x'));
  start(Level::Info, /*with_file=*/true);
  info("desktop_lib", "{}", message);
  EXPECT_EQ(std::filesystem::file_size(path), 2'000'000u);
  info("desktop_lib", "{}", message);
  auto text = read_text(path);
  EXPECT_EQ(text.size(), 100u);
  EXPECT_TRUE(text.ends_with("[INFO][desktop_lib] " + message + "\n"));
}

TEST_F(LogFixture, WholeLinesFromManyThreads) {
  start(Level::Info, /*with_file=*/true);
  // Eight threads of 400 lines each, with 0 to 288 trailing z's, check that lines in both outputs
  // are never torn or interleaved.
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        info("desktop_lib", "thread {} line {} {}", t, i, std::string(static_cast<std::size_t>(i % 97) * 3, 'z'));
    });
  }
  for (auto& th : threads) th.join();
  const std::regex pattern(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[desktop_lib\] thread (\d+) line (\d+) z*)");
  for (const auto& text : {out(), read_text(dir_ / "logs/mqp4.log")}) {
    auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, pattern)) << line.substr(0, 120);
      int t = std::stoi(m[1]);
      int i = std::stoi(m[2]);
      seen.emplace(t, i);
      // The run of trailing z's must be exactly (i % 97) * 3 long, so a line cut short or joined
      // to another is caught.
      EXPECT_EQ(line.size() - line.find_last_not_of('z') - 1, static_cast<std::size_t>(i % 97) * 3);
    }
    // A set of distinct pairs as large as the line count means no record was lost or written
    // twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  }
}

TEST(LogEscape, ControlCharacters) {
  // CR, LF and tab become \r, \n and \t, other control bytes become \x with two hex digits, and
  // non-ASCII UTF-8 passes untouched.
  EXPECT_EQ(log_safe("a\r\nb\tc\x01"), "a\\r\\nb\\tc\\x01");
  EXPECT_EQ(log_safe("plain \u00e9"), "plain \u00e9");
}

}  // namespace
}  // namespace kavro::log
