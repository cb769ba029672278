#include "app/restart_after_end.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "platform/base/os_error.h"

extern char** environ;

namespace kavro {
namespace {

// The time of the last start again, in whole seconds of the system's
// clock, or none when no readable time is kept.
std::optional<std::int64_t> read_mark(const std::filesystem::path& mark) {
  const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text, text + got, value);
  if (ec != std::errc() || (end != text + got && *end != '\n')) return std::nullopt;
  return value;
}

// Keeps `now` as the time of the last start again; the error, or empty.
std::string write_mark(const std::filesystem::path& mark, std::int64_t now) {
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return mark.string() + ": " + os_error_text(errno);
  const std::string text = std::to_string(now) + "\n";
  const ssize_t put = ::write(fd, text.data(), text.size());
  const int error = put < 0 ? errno : EIO;
  ::close(fd);
  if (put != static_cast<ssize_t>(text.size())) return mark.string() + ": " + os_error_text(error);
  return {};
}

std::string interval_text(std::chrono::seconds interval) {
  if (interval.count() % 60 == 0) return fmt::format("{} minutes", interval.count() / 60);
  return fmt::format("{} s", interval.count());
}

}  // namespace

RestartAfterEnd::RestartAfterEnd(std::filesystem::path program, std::vector<std::string> args,
                                 std::filesystem::path mark, std::chrono::seconds interval, Clock now)
    : program_(std::move(program)),
      args_(std::move(args)),
      mark_(std::move(mark)),
      interval_(interval),
      now_(std::move(now)) {
  if (args_.empty()) args_.push_back(program_.string());
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
  sigemptyset(&defaults_);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now {};
    // The C library's own signals cannot be asked about, and stay its own.
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL)
      sigaddset(&defaults_, signal);
  }
}

RestartAfterEnd RestartAfterEnd::of_this_process(std::filesystem::path mark, std::chrono::seconds interval) {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Each argument ends with a zero byte.
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find('\0', start), all.size());
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return RestartAfterEnd("/proc/self/exe", std::move(args), std::move(mark), interval);
}

RestartAfterEnd::Outcome RestartAfterEnd::start_again() const {
  Outcome outcome;
  if (mark_.empty()) {
    outcome.text = "not starting the program again: there is no folder to keep the time of a start again in";
    return outcome;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  // A time ahead of the clock's (the clock was set back) holds nothing back.
  if (const auto last = read_mark(mark_); last && *last <= now && now - *last < interval_.count()) {
    outcome.text = fmt::format(
        "not starting the program again: it was started again {} s ago, and it starts again at most once in {}",
        now - *last, interval_text(interval_));
    return outcome;
  }
  // Kept before the start: an end that comes too soon in the new process
  // must find it.
  if (const std::string error = write_mark(mark_, now); !error.empty()) {
    outcome.text = "not starting the program again: the time of the start cannot be kept: " + error;
    return outcome;
  }
  std::vector<char*> argv;
  for (const std::string& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A thread of the toolkit's or the web engine's blocks every signal, and
  // the new process would keep that mask, deaf to a session's SIGTERM.
  posix_spawnattr_setsigmask(&attributes, &mask_);
  posix_spawnattr_setsigdefault(&attributes, &defaults_);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors some library opened without closing them on exec (a web
  // process's socket, say) end with this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    outcome.text = fmt::format("the program could not be started again ({}): {}", program_.string(),
                               os_error_text(error));
    return outcome;
  }
  outcome.started = true;
  outcome.pid = pid;
  outcome.text = fmt::format("starting the program again as process {}, with the same arguments", pid);
  return outcome;
}

}  // namespace kavro
