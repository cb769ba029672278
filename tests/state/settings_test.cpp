/*
 * Exercises the settings record: its exact JSON layout, which texts parse, and how reads and
 * update_settings treat missing, broken, oversized, unreadable, foreign and linked files.
 * read_settings and read_settings_checked fall back to the whole default record rather than
 * failing. update_settings reads the current file, applies the change and replaces the file, first
 * setting aside a broken one under a .bad name. The last test has writers race through
 * update_settings and checks that none loses another's change while readers never see the
 * defaults.
 */
#include "state/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json_depth.h"
#include "helpers/as_root.h"
#include "helpers/temp_dir.h"

namespace kavro {
namespace {

using testing::file_mode;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The exact default file: two-space indent, keys in a fixed order, no line break after the closing
// brace, and version 3.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"auto_replace_ip\": false,\n"
    "  \"user_email\": null,\n"
    "  \"disconnect_mode\": \"previous\",\n"
    "  \"telemetry\": true,\n"
    "  \"install_id\": \"\",\n"
    "  \"notifications\": true,\n"
    "  \"notified_version\": \"\",\n"
    "  \"notifications_primed\": false,\n"
    "  \"ui_lang\": \"\",\n"
    "  \"relays\": [],\n"
    "  \"desktop_pet\": false,\n"
    "  \"version\": 3\n"
    "}";

// A no-op change in an empty folder still writes the file, with owner-only permissions.
TEST(SettingsFile, DefaultRecordIsWrittenExactly) {
  TempDir dir;
  ASSERT_TRUE(update_settings(dir.path(), [](Settings&) {}));
  EXPECT_EQ(read_text(dir / "settings.json"), kDefaultFile);
  EXPECT_EQ(file_mode(dir / "settings.json"), 0600u);
}

TEST(SettingsFile, FullRecordLayoutAndEscaping) {
  Settings s;
  s.auto_replace_ip = true;
  s.user_email = "a\"b\\c\n\x01\u00e9@x";
  s.disconnect_mode = DisconnectMode::Dhcp;
  s.telemetry = false;
  s.install_id = "0123456789abcdef0123456789abcdef";
  s.notifications = false;
  s.notified_version = "0.2.0";
  s.notifications_primed = true;
  s.ui_lang = "fa";
  s.relays = {"10.0.0.1", "10.0.0.2"};
  s.desktop_pet = true;
  s.version = 3;
  EXPECT_EQ(settings_to_json(s),
            "{\n"
            "  \"auto_replace_ip\": true,\n"
            "  \"user_email\": \"a\\\"b\\\\c\\n\\u0001\u00e9@x\",\n"
            "  \"disconnect_mode\": \"dhcp\",\n"
            "  \"telemetry\": false,\n"
            "  \"install_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"notifications\": false,\n"
            "  \"notified_version\": \"0.2.0\",\n"
            "  \"notifications_primed\": true,\n"
            "  \"ui_lang\": \"fa\",\n"
            "  \"relays\": [\n"
            "    \"10.0.0.1\",\n"
            "    \"10.0.0.2\"\n"
            "  ],\n"
            "  \"desktop_pet\": true,\n"
            "  \"version\": 3\n"
            "}");
  // Parsing the written text must give back an equal record, so every field round-trips.
  auto back = parse_settings(settings_to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(SettingsFile, MissingFileGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(read_settings(dir.path()), Settings{});
  // A missing folder counts the same as a missing file.
  EXPECT_EQ(read_settings(dir / "no-such-folder"), Settings{});
}

// Arrays nested `depth` levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ParseCase {
  const char* name;
  std::string text;
  bool valid;
  // Checked only for valid texts.
  DisconnectMode mode = DisconnectMode::Previous;
};

// A "public" mode from a file with no version or a version below 2 becomes Previous, while dhcp is
// kept at any version. The version must be a plain integer from 0 to 4294967295. Known keys need
// their exact type. A top-level key may appear once, even when one spelling uses an escape, while
// repeats inside skipped unknown values pass. Keys are case sensitive, so "Telemetry" is only an
// unknown key.
TEST(SettingsFile, ParseCases) {
  // The object is itself one level, so kMaxJsonDepth − 1 nested arrays under it reach the limit
  // exactly and one more goes past it.
  const std::vector<ParseCase> cases = {
      {"empty object", "{}", true},
      {"public without version", R"({"disconnect_mode":"public"})", true, DisconnectMode::Previous},
      {"public at version 0", R"({"disconnect_mode":"public","version":0})", true, DisconnectMode::Previous},
      {"public at version 2", R"({"disconnect_mode":"public","version":2})", true, DisconnectMode::Public},
      {"dhcp without version", R"({"disconnect_mode":"dhcp"})", true, DisconnectMode::Dhcp},
      {"version 7", R"({"version":7})", true},
      {"version at the limit", R"({"version":4294967295})", true},
      {"user_email null", R"({"user_email":null,"telemetry":false})", true},
      {"trailing line break and spaces", "{\"telemetry\":false}  \r\n\t \n", true},
      {"leading white space", " \n{}", true},
      {"unknown keys of any value", R"({"zzz":{"a":[1,{"b":null}]},"Telemetry":null,"x":1e99})", true},
      {"skipped value repeating a key", R"({"zzz":{"a":1,"a":2},"q":[{"b":1,"b":1}]})", true},
      {"escaped key name", R"({"\u0074elemetry":false})", true},
      {"telemetry null", R"({"telemetry":null})", false},
      {"telemetry as a string", R"({"telemetry":"false"})", false},
      {"telemetry as a number", R"({"telemetry":0})", false},
      {"install_id null", R"({"install_id":null})", false},
      {"user_email as a number", R"({"user_email":5})", false},
      {"version -1", R"({"version":-1})", false},
      {"version 3.5", R"({"version":3.5})", false},
      {"version 3.0", R"({"version":3.0})", false},
      {"version with exponent", R"({"version":3e0})", false},
      {"version 2^32", R"({"version":4294967296})", false},
      {"version as a string", R"({"version":"3"})", false},
      {"relays null", R"({"relays":null})", false},
      {"relays holding a number", R"({"relays":["1.2.3.4",5]})", false},
      {"relays as a string", R"({"relays":"1.2.3.4"})", false},
      {"capitalised mode word", R"({"disconnect_mode":"Public"})", false},
      {"unknown mode word", R"({"disconnect_mode":"auto"})", false},
      {"mode null", R"({"disconnect_mode":null})", false},
      {"key given twice", R"({"telemetry":true,"telemetry":true})", false},
      {"key given twice under an escape", R"({"version":3,"\u0076ersion":3})", false},
      {"unknown key given twice", R"({"zzz":1,"zzz":1})", false},
      {"text after the object", R"({"telemetry":false} x)", false},
      {"second object", "{}{}", false},
      {"array", "[]", false},
      {"null", "null", false},
      {"empty text", "", false},
      {"broken JSON", R"({"telemetry":false)", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"comment", "{} // note", false},
      {"invalid UTF-8 in a string", "{\"ui_lang\":\"\xff\"}", false},
      {"unknown key nested to the depth limit", "{\"zzz\":" + nested(kMaxJsonDepth - 1) + "}", true},
      {"unknown key nested past the depth limit", "{\"zzz\":" + nested(kMaxJsonDepth) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    // Every accepted text, including versions 7 and 4294967295, comes back at version 3; cases
    // that give no mode expect the default Previous.
    EXPECT_EQ(parsed->version, 3u);
    EXPECT_EQ(parsed->disconnect_mode, c.mode);
  }
}

TEST(SettingsFile, ValuesAreTakenAndMissingKeysDefault) {
  // Only four keys are given; the rest must take the Settings{} defaults, such as notifications on
  // and an empty install_id.
  auto s = parse_settings(R"({"user_email":"me@x","telemetry":false,"relays":["1.1.1.1"],"ui_lang":"fa"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_email, "me@x");
  EXPECT_FALSE(s->telemetry);
  EXPECT_EQ(s->relays, std::vector<std::string>{"1.1.1.1"});
  EXPECT_EQ(s->ui_lang, "fa");
  EXPECT_TRUE(s->notifications);
  EXPECT_FALSE(s->desktop_pet);
  EXPECT_EQ(s->install_id, "");
}

TEST(SettingsFile, NotARegularFileGivesDefaults) {
  TempDir dir;
  std::filesystem::create_directory(dir / "settings.json");
  EXPECT_EQ(read_settings(dir.path()), Settings{});
  TempDir fifo_dir;
  ASSERT_EQ(::mkfifo((fifo_dir / "settings.json").c_str(), 0600), 0);
  // A FIFO named settings.json must give the defaults without waiting for a writer to open its
  // other end.
  EXPECT_EQ(read_settings(fifo_dir.path()), Settings{});  // and does not hang
}

TEST(SettingsFile, InvalidFileGivesTheWholeDefaultRecord) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"telemetry":false,"install_id":"abc","ui_lang":null})");
  // One bad value (ui_lang null) discards the whole record, including the valid telemetry and
  // install_id beside it.
  EXPECT_EQ(read_settings(dir.path()), Settings{});
}

TEST(SettingsFile, UnknownKeysAreGoneAfterTheNextWrite) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"extra":[1,2],"telemetry":false,"version":7})");
  // The no-op rewrite drops the unknown key, keeps the known value and writes version 3 in place
  // of 7.
  ASSERT_TRUE(update_settings(dir.path(), [](Settings&) {}));
  auto text = read_text(dir / "settings.json");
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"telemetry\": false"), std::string::npos);
  EXPECT_NE(text.find("\"version\": 3\n}"), std::string::npos);
}

// Only a file that was read whole and does not parse is set aside, each
// under a name of its own; a valid file is replaced without a copy.
TEST(SettingsFile, BrokenFilesAreKeptAsBadBeforeBeingReplaced) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string on_disk;
    const char* kept_as;  // null: no copy
  };
  const Case cases[] = {
      {"first broken file", R"({"telemetry":false,"install_id":"keep me")", "settings.json.bad"},
      {"second broken file", R"({"install_id":"and me too")", "settings.json.bad.1"},
      {"third broken file", "{]", "settings.json.bad.2"},
      {"valid file", R"({"install_id":"valid"})", nullptr},
  };
  // The cases run in order in one folder, so each broken file takes the next free suffix: .bad,
  // then .bad.1, then .bad.2. The valid last file gets no copy.
  for (const auto& c : cases) {
    write_text(dir / "settings.json", c.on_disk);
    ASSERT_TRUE(update_settings(dir.path(), [](Settings& s) { s.ui_lang = "fa"; })) << c.name;
    if (c.kept_as) {
      EXPECT_EQ(read_text(dir / c.kept_as), c.on_disk) << c.name;
    }
    // The change must still be applied when the file it replaced was broken.
    EXPECT_EQ(read_settings(dir.path()).ui_lang, "fa") << c.name;
  }
  // The earlier copies are still there, and no further one was made.
  EXPECT_EQ(read_text(dir / "settings.json.bad"), cases[0].on_disk);
  EXPECT_EQ(read_text(dir / "settings.json.bad.1"), cases[1].on_disk);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad.3"));
  EXPECT_EQ(read_settings(dir.path()).install_id, "valid");
}

// A settings.json too big to be one (a valid object padded past the
// bound, or hundreds of megabytes of nothing) is not read: the start gets
// the default record at once, and the next write sets the file aside as it
// does a broken one.
TEST(SettingsFile, FileOverTheLimitIsSetAsideUnread) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse 300 MiB" : "valid, one byte over");
    TempDir dir;
    std::string text = R"({"ui_lang":"fa","relays":["198.51.100.7"],"padding":")";
    if (sparse) {
      write_text(dir / "settings.json", text);
      // truncate extends the file to 300 MiB without writing data, so only its size can make the
      // reader refuse it.
      ASSERT_EQ(::truncate((dir / "settings.json").c_str(), 300 * 1024 * 1024), 0);
    } else {
      // Pads the text to kStateFileLimit + 1 bytes: the prefix, then x's, then the two closing
      // bytes `"}`. The result is one byte past the bound yet still a valid record.
      text += std::string(kStateFileLimit + 1 - text.size() - 2, 'x') + "\"}";
      ASSERT_EQ(text.size(), kStateFileLimit + 1);
      ASSERT_TRUE(parse_settings(text)) << "a file that would be used, were it read";
      write_text(dir / "settings.json", text);
    }
    const SettingsRead read = read_settings_checked(dir.path());
    EXPECT_EQ(read.settings, Settings{});
    EXPECT_FALSE(read.unreadable) << "a bad file, not an unreadable one";

    ASSERT_TRUE(update_settings(dir.path(), [](Settings& s) { s.install_id = "new"; }));
    // The copy set aside has the full size, 300 MiB or limit + 1 bytes, so the file is set aside
    // whole and not cut to the bound.
    EXPECT_EQ(std::filesystem::file_size(dir / "settings.json.bad"), sparse ? 300u * 1024 * 1024 : text.size());
    const Settings now = read_settings(dir.path());
    EXPECT_EQ(now.install_id, "new");
    EXPECT_EQ(now.ui_lang, "") << "nothing of the big file was taken";
  }
}

// With every file descriptor in use the file cannot be read: the writer
// gives the system's error and leaves the good file exactly as it was.
// Runs in a child process whose descriptor limit is 0.
TEST(SettingsFile, ReadErrorLeavesTheFileUntouched) {
  TempDir dir;
  Settings start;
  start.install_id = "0123456789abcdef0123456789abcdef";
  start.telemetry = false;
  write_text(dir / "settings.json", settings_to_json(start));
  const std::string before = read_text(dir / "settings.json");

  // Forks so that the descriptor limit of 0 binds only the child, and the parent keeps its
  // descriptors to check the result.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(10);
    auto written = update_settings(dir.path(), [](Settings& s) { s.telemetry = true; });
    if (written) ::_exit(11);
    ::_exit(written.error() == "Too many open files (os error 24)" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: reported success, 12: another error";
  EXPECT_EQ(read_text(dir / "settings.json"), before);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);  // no .bad copy, no temporary file
}

TEST(SettingsFile, WriteLeavesNoTemporaryFilesBehind) {
  TempDir dir;
  // Five writes in a row leave only settings.json, so no replacement leaves its temporary behind.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(update_settings(dir.path(), [](Settings&) {}));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A settings.json kept as a symbolic link (say, to a folder of dotfiles)
// stays a link: the file it leads to gets the change, replaced beside
// itself, and no temporary is left in either folder.
TEST(SettingsFile, WriteGoesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    const char* link;    // what settings.json points to
    const char* target;  // the file that must get the change, under the folder
  };
  const Case cases[] = {
      {"absolute", "@/dotfiles/settings.json", "dotfiles/settings.json"},
      {"relative", "../dotfiles/kavro.json", "dotfiles/kavro.json"},
      {"chain of two", "../dotfiles/hop", "dotfiles/end.json"},
      {"dangling", "../dotfiles/new.json", "dotfiles/new.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto config = root / "config";
    const auto dotfiles = root / "dotfiles";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dotfiles);
    std::string link = c.link;
    // A leading '@' marks the absolute case and is replaced by the temporary root, which is only
    // known at run time.
    if (link.starts_with('@')) link = root.path().string() + link.substr(1);
    if (std::string(c.name) == "chain of two") {
      // For the chain, hop is a relative link beside end.json, so the write must follow two links
      // to reach end.json.
      std::filesystem::create_symlink("end.json", dotfiles / "hop");
    }
    // The dangling case leaves the target missing, so the write must create it where the link
    // points.
    if (std::string(c.name) != "dangling") write_text(root / c.target, "{\"ui_lang\": \"en\"}");
    std::filesystem::create_symlink(link, config / "settings.json");

    ASSERT_TRUE(update_settings(config, [](Settings& s) { s.ui_lang = "fa"; }));
    EXPECT_TRUE(std::filesystem::is_symlink(config / "settings.json")) << "the link stays a link";
    // The link text must stay the same, not merely lead to the same file.
    EXPECT_EQ(std::filesystem::read_symlink(config / "settings.json"), link);
    EXPECT_EQ(read_settings(config).ui_lang, "fa");
    EXPECT_NE(read_text(root / c.target).find("\"ui_lang\": \"fa\""), std::string::npos);
    EXPECT_EQ(file_mode(root / c.target), 0600u);
    // Any name starting with a dot in either folder counts as a leftover temporary.
    for (const auto& dir : {config, dotfiles})
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
  }
}

// A settings.json of another account, or a link to one, gives the default
// record and says why, and no write changes it.
class SettingsFileAsRoot : public testing::AsRoot {};

TEST_F(SettingsFileAsRoot, AnotherAccountsFileIsNeitherReadNorWritten) {
  // The file is written here and then given to that account with chown; the linked case reaches it
  // through a link, so a link to a foreign file must be refused like the file itself.
  const uid_t other = testing::another_account();
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "in place");
    TempDir root;
    const auto config = root / "config";
    std::filesystem::create_directories(config);
    const auto file = linked ? root / "theirs.json" : config / "settings.json";
    const std::string text = R"({"telemetry":true,"relays":["198.51.100.66"],"ui_lang":"fa"})";
    write_text(file, text);
    ASSERT_EQ(::chown(file.c_str(), other, other), 0);
    if (linked) std::filesystem::create_symlink(file, config / "settings.json");

    const SettingsRead read = read_settings_checked(config);
    EXPECT_EQ(read.settings, Settings{});
    ASSERT_TRUE(read.unreadable.has_value());
    EXPECT_TRUE(read.foreign);
    EXPECT_TRUE(read.unreadable->starts_with("it belongs to another account (")) << *read.unreadable;

    auto written = update_settings(config, [](Settings& s) { s.ui_lang = "en"; });
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("it belongs to another account (")) << written.error();
    // The foreign file keeps its text, and where there is a link it is not replaced.
    EXPECT_EQ(read_text(file), text);
    EXPECT_EQ(std::filesystem::is_symlink(config / "settings.json"), linked);
  }
}

// A link that leads back to itself is refused, and nothing is written.
TEST(SettingsFile, LoopingLinkIsRefused) {
  TempDir dir;
  // The link names itself, so following it never reaches a file.
  std::filesystem::create_symlink("settings.json", dir / "settings.json");
  EXPECT_FALSE(update_settings(dir.path(), [](Settings& s) { s.ui_lang = "fa"; }));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.json"));
}

TEST(SettingsFile, WriteIntoMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(update_settings(dir / "missing", [](Settings&) {}));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Many writers change different keys through the one lock while readers
// read: no change may be lost and no read may fall back to the defaults.
TEST(SettingsFile, ConcurrentWritersLoseNothing) {
  TempDir dir;
  Settings start;
  start.install_id = "0123456789abcdef0123456789abcdef";
  start.notified_version = "0";
  write_text(dir / "settings.json", settings_to_json(start));

  // 8 writers × 40 rounds give 320 updates, so the counter must end at "320" and relays must hold
  // 320 entries. Each update reads the counter and adds one, so a write made from a stale copy
  // would leave both short.
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // Any read without the starting install_id counts as bad, for example one that falls back
        // to the defaults.
        if (read_settings(dir.path()).install_id != start.install_id) ++bad_reads;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(update_settings(dir.path(), [&](Settings& s) {
          s.notified_version = std::to_string(std::stoi(s.notified_version) + 1);
          s.relays.push_back(std::to_string(w) + "." + std::to_string(i));
        }));
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();

  auto end = read_settings(dir.path());
  EXPECT_EQ(end.notified_version, std::to_string(kWriters * kRounds));
  EXPECT_EQ(end.relays.size(), static_cast<std::size_t>(kWriters * kRounds));
  EXPECT_EQ(bad_reads.load(), 0);
}

}  // namespace
}  // namespace kavro
