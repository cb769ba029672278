#include "app/restart_after_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "helpers/temp_dir.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::int64_t clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The new process's status, once it has ended.
int ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// The ending thread is one of the toolkit's, which block every signal, in a
// program that ignores SIGPIPE since it started; a library left a
// descriptor open across exec.  The new process gets the arguments, and
// none of those.
TEST(RestartAfterEnd, TheNewProcessTakesTheArgumentsAndNothingOfTheEndingThread) {
  TempDir dir;
  const auto out = dir / "seen";
  const int left_open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(left_open, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, &none, &mask_before);
  struct sigaction pipe_before {};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &by_default, &pipe_before);

  // The shell clears its signal mask as it starts: dd reads the new
  // process's signals as they were at its start.
  const auto status = dir / "status";
  const RestartAfterEnd signals("/bin/dd", {"dd", "if=/proc/self/status", "of=" + status.string(), "status=none"},
                                dir / "restarted_at", std::chrono::minutes(10));
  const std::string script = "{ echo \"$0|$1\"; if [ -e /proc/$$/fd/" + std::to_string(left_open) +
                             " ]; then echo left-open; fi; } > '" + out.string() + "'";
  const RestartAfterEnd arguments("/bin/sh", {"sh", "-c", script, "first", "second word"}, dir / "restarted_again",
                                  std::chrono::minutes(10));
  std::signal(SIGPIPE, SIG_IGN);
  RestartAfterEnd::Outcome signals_outcome;
  RestartAfterEnd::Outcome outcome;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    signals_outcome = signals.start_again();
    outcome = arguments.start_again();
  }).join();
  sigaction(SIGPIPE, &pipe_before, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::close(left_open);

  ASSERT_TRUE(signals_outcome.started) << signals_outcome.text;
  ASSERT_EQ(ended(signals_outcome.pid), 0);
  const std::string signals_seen = read_text(status);
  EXPECT_NE(signals_seen.find("SigBlk:\t0000000000000000\n"), std::string::npos) << signals_seen;
  const auto ignored_at = signals_seen.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << signals_seen;
  const std::uint64_t ignored = std::stoull(signals_seen.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << signals_seen;

  ASSERT_TRUE(outcome.started) << outcome.text;
  EXPECT_EQ(outcome.text,
            "starting the program again as process " + std::to_string(outcome.pid) + ", with the same arguments");
  ASSERT_EQ(ended(outcome.pid), 0);
  const std::string seen = read_text(out);
  EXPECT_EQ(seen, "first|second word\n");
}

// At most once in the interval, by the time kept in the mark file, which
// every start again renews.
TEST(RestartAfterEnd, StartsAgainAtMostOnceInTheInterval) {
  // A clock that stands still: a second that turns between the table and
  // the check would read 6 s for 5.
  const std::int64_t now = clock_now();
  const auto fixed = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  struct Case {
    const char* name;
    std::optional<std::string> kept;  // the mark file's text; none: no file
    bool started;
    const char* refused;  // part of the reason, when not started
  };
  const Case cases[] = {
      {"never started again", std::nullopt, true, ""},
      {"started again 5 s ago", std::to_string(now - 5) + "\n", false,
       "not starting the program again: it was started again 5 s ago, and it starts again at most once in 10 "
       "minutes"},
      {"started again just within the interval", std::to_string(now - 590), false, "started again 590 s ago"},
      {"started again before the interval", std::to_string(now - 610) + "\n", true, ""},
      {"a time ahead of the clock (the clock was set back)", std::to_string(now + 3600), true, ""},
      {"a mark that holds no time", "yesterday", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto mark = dir / "restarted_at";
    if (c.kept) write_text(mark, *c.kept);
    const RestartAfterEnd restart("/bin/true", {"true"}, mark, std::chrono::minutes(10), fixed);
    const auto outcome = restart.start_again();
    ASSERT_EQ(outcome.started, c.started) << outcome.text;
    if (c.started) {
      EXPECT_EQ(ended(outcome.pid), 0);
      EXPECT_EQ(std::stoll(read_text(mark)), now);
      // And the next end is too soon.
      const auto next = restart.start_again();
      EXPECT_FALSE(next.started);
      EXPECT_NE(next.text.find("at most once in 10 minutes"), std::string::npos) << next.text;
    } else {
      EXPECT_NE(outcome.text.find(c.refused), std::string::npos) << outcome.text;
      EXPECT_EQ(read_text(mark), *c.kept);
    }
  }
}

// A start again whose time cannot be kept could come back at every start:
// none is made.
TEST(RestartAfterEnd, DoesNotStartAgainWithoutKeepingTheTime) {
  TempDir dir;
  const struct {
    const char* name;
    std::filesystem::path mark;
    const char* reason;
  } cases[] = {
      {"no folder for the mark", {}, "there is no folder to keep the time of a start again in"},
      {"a folder that is gone", dir / "gone" / "restarted_at", "the time of the start cannot be kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RestartAfterEnd restart("/bin/true", {"true"}, c.mark, std::chrono::minutes(10));
    const auto outcome = restart.start_again();
    EXPECT_FALSE(outcome.started);
    if (outcome.started) ended(outcome.pid);
    EXPECT_NE(outcome.text.find(c.reason), std::string::npos) << outcome.text;
  }
}

}  // namespace
}  // namespace kavro
