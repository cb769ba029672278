#include "dns/command_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "helpers/scratch_dir.h"

namespace kavro {
namespace {

struct RunCase {
  const char* name;
  std::string script;  // run as sh -c SCRIPT
  Result<std::string> expected;
};

class RunCommandTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunCommandTable, TurnsOutcomeIntoOutputOrErrorText) {
  const auto& c = GetParam();
  EXPECT_EQ(run_command("sh", {"-c", c.script}), c.expected);
}

const std::string k300(300, 'x');
const std::string kWide = [] {
  std::string s;
  for (int i = 0; i < 250; ++i) s += "\xC3\xA9";  // é
  return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunCommandTable,
    ::testing::Values(RunCase{"success_trimmed", "printf '  hello world \\n\\n'", std::string("hello world")},
                      RunCase{"success_ignores_stderr", "echo out; echo noise >&2", std::string("out")},
                      RunCase{"success_empty", "true", std::string("")},
                      RunCase{"stderr_alone",
                              "echo partial out; printf '  Error: no such connection\\n' >&2; exit 10",
                              fail("Error: no such connection")},
                      RunCase{"stderr_before_signal", "echo dying >&2; kill -9 $$", fail("dying")},
                      RunCase{"killed", "echo some output; kill -9 $$", fail("sh failed (killed)")},
                      RunCase{"last_nonempty_line", "printf 'first\\n  last one  \\n \\n\\n'; exit 2",
                              fail("sh failed (exit 2): last one")},
                      RunCase{"last_line_without_newline", "printf 'a\\nb'; exit 1", fail("sh failed (exit 1): b")},
                      RunCase{"long_last_line_cut", "printf '%s\\n' " + k300 + "; exit 1",
                              fail("sh failed (exit 1): " + std::string(200, 'x'))},
                      RunCase{"cut_counts_characters", "printf '%s\\n' '" + kWide + "'; exit 1",
                              fail("sh failed (exit 1): " + kWide.substr(0, 400))},
                      RunCase{"no_output", "exit 4", fail("sh failed (exit 4)")},
                      RunCase{"blank_output_only", "printf ' \\n\\t\\n'; exit 5", fail("sh failed (exit 5)")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunCommand, MissingProgramGivesOsError) {
  EXPECT_EQ(run_command("kavro-no-such-program", {}),
            fail("kavro-no-such-program could not be run: No such file or directory (os error 2)"));
  EXPECT_EQ(run_command("/nonexistent/dir/tool", {"x"}),
            fail("/nonexistent/dir/tool could not be run: No such file or directory (os error 2)"));
}

TEST(RunCommand, NonExecutableFileGivesOsError) {
  testing::ScratchDir dir;
  auto p = dir.write("plain", "#!/bin/sh\necho hi\n");
  EXPECT_EQ(run_command(p.string(), {}), fail(p.string() + " could not be run: Permission denied (os error 13)"));
}

TEST(RunCommand, ArgumentsReachTheProgramVerbatim) {
  // No shell between us and the program: blanks, quotes, substitutions,
  // separators and empty items arrive as they were given.
  auto out = run_command("printf", {"[%s]", "a b", "$(id)", "; rm -rf /", "", "'q'", "-n"});
  EXPECT_EQ(out, std::string("[a b][$(id)][; rm -rf /][]['q'][-n]"));
}

TEST(RunCommand, StandardInputIsEmpty) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_command("cat", {}), std::string(""));
  EXPECT_EQ(run_command("sh", {"-c", "if read line; then echo got; else echo eof; fi"}), std::string("eof"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunCommand, ChattyStderrCannotBlockIt) {
  // Far more than a pipe holds, on both outputs, stderr first.
  auto out = run_command(
      "sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(out.has_value()) << out.error().substr(0, 100);
  EXPECT_EQ(out->size(), 2000000u);
  auto err = run_command("sh", {"-c", "head -c 2000000 /dev/zero | tr '\\0' e >&2; exit 1"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().size(), 2000000u);
}

TEST(RunCommand, CallsAtTheSameTimeDoNotWaitForEachOther) {
  // Slow and quick programs started together from many threads: no child
  // may keep another call's pipes open (that call would then wait for the
  // slow child's end).  The slow programs run until every quick call has
  // come back, so a quick call held by one of them never comes back on
  // its own; the test gives up on it after two minutes.
  using namespace std::chrono_literals;
  testing::ScratchDir dir;
  const auto release = (dir / "release").string();
  std::vector<std::thread> threads;
  std::atomic<int> quick_left{16};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&release] {
      EXPECT_EQ(run_command("sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", release}, 5min),
                std::string(""));
    });
    threads.emplace_back([i, &quick_left] {
      for (int k = 0; k < 5; ++k)
        EXPECT_EQ(run_command("sh", {"-c", "echo $1", "sh", std::to_string(i)}), std::to_string(i));
      --quick_left;
    });
  }
  const auto give_up = std::chrono::steady_clock::now() + 2min;
  while (quick_left > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  const int held = quick_left;
  testing::write_text(release, "");
  for (auto& t : threads) t.join();
  EXPECT_EQ(held, 0) << "quick calls waited for a slow program";
}

TEST(RunCommand, InvalidUtf8IsReplaced) {
  EXPECT_EQ(run_command("printf", {"a\\377b"}), std::string("a\xEF\xBF\xBD"
                                                            "b"));
}

TEST(RunProgram, ReportsStatusSignalAndRawOutputs) {
  auto r = run_program("sh", {"-c", "printf ' o \\n'; printf ' e ' >&2; exit 7"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->signal.has_value());
  EXPECT_EQ(r->out, " o \n");
  EXPECT_EQ(r->err, " e ");

  auto k = run_program("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(k.has_value());
  EXPECT_FALSE(k->exit_code.has_value());
  EXPECT_EQ(k->signal, 15);
}

TEST(RunProgram, ExtraEnvironmentAddsAndReplaces) {
  ::setenv("KAVRO_TEST_OLD", "old", 1);
  auto r = run_program("sh", {"-c", "printf '%s|%s|%s' \"$KAVRO_TEST_OLD\" \"$KAVRO_TEST_NEW\" \"$HOME\""},
                       {"KAVRO_TEST_OLD=replaced", "KAVRO_TEST_NEW=a b=c"});
  ::unsetenv("KAVRO_TEST_OLD");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, std::string("replaced|a b=c|") + (std::getenv("HOME") ? std::getenv("HOME") : ""));
}

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A program that outlives its time limit is killed together with what it
// started, and the call says so.
TEST(RunProgram, TimeLimitKillsTheWholeProcessGroup) {
  using namespace std::chrono_literals;
  testing::ScratchDir dir;
  const auto pid_file = dir / "grandchild";
  // The shell must have started its child and written the pid before the
  // limit ends it; on a crowded machine that can take longer than any
  // short limit, so the limit doubles until a run got that far.
  std::string grandchild_pid;
  for (auto limit = std::chrono::milliseconds(300); grandchild_pid.empty() && limit <= 80s; limit *= 2) {
    std::filesystem::remove(pid_file);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_program("sh",
                         {"-c", "sleep 300 & echo $! > '" + pid_file.string() + ".new'; mv '" + pid_file.string() +
                                    ".new' '" + pid_file.string() + "'; wait"},
                         {}, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + 10s);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code.has_value());
    grandchild_pid = testing::read_text(pid_file);
  }
  ASSERT_FALSE(grandchild_pid.empty()) << "the shell never got to start its child";
  const pid_t grandchild = std::stoi(grandchild_pid);
  EXPECT_TRUE(ended_within(grandchild, 5s)) << "sleep " << grandchild << " still runs";

  EXPECT_EQ(run_command("sleep", {"30"}, 250ms), fail("sleep did not finish within 250 ms"));
  EXPECT_EQ(time_limit_text("nmcli", kProgramTimeLimit), "nmcli did not finish within 30 seconds");
}

// The call returns when the program ends, also when something it started
// still holds its output open.
TEST(RunCommand, DoesNotWaitForWhatTheProgramLeftBehind) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  auto r = run_command("sh", {"-c", "sleep 30 & echo $!"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(r.has_value()) << r.error();
  ::kill(std::stoi(*r), SIGKILL);
}

TEST(ProgramInstalled, LooksWherePosixSpawnLooks) {
  testing::ScratchDir dir;
  dir.program("kavro-tool", "true");
  dir.write("kavro-plain", "not a program");
  testing::PathPrefix prefix(dir.path());
  EXPECT_TRUE(program_installed("kavro-tool"));
  EXPECT_TRUE(program_installed((dir / "kavro-tool").string()));
  EXPECT_FALSE(program_installed("kavro-plain"));
  EXPECT_FALSE(program_installed("kavro-no-such-tool"));
  EXPECT_FALSE(program_installed(dir.path().string()));
  EXPECT_TRUE(program_installed("sh"));
}

}  // namespace
}  // namespace kavro
