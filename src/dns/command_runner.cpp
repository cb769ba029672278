#include "dns/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "dns/unique_fd.h"
#include "platform/base/ascii_text.h"
#include "platform/base/os_error.h"

extern char** environ;

namespace kavro {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  // Our end never blocks: once the program has ended, what is left is read
  // without waiting for whoever may still hold the other end.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The process's environment with `extra` added; an extra item replaces a
// variable of the same name.
std::vector<std::string> build_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view item) { return item.substr(0, item.find('=')); };
  for (char** p = environ; p && *p; ++p) {
    std::string_view item(*p);
    bool replaced = false;
    for (const auto& e : extra) {
      if (name_of(e) == name_of(item)) replaced = true;
    }
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& e : extra) env.push_back(e);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds now; closes our end at the end of the output.
void read_available(UniqueFd& fd, std::string& sink) {
  char buffer[65536];
  while (fd.valid()) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == EAGAIN) {
      return;
    } else {
      fd.reset();
    }
  }
}

// Whether the program has ended (its status is then in `status`); an
// error when it cannot be waited for.
Result<bool> ended(pid_t pid, int& status, bool block) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(os_error_text(errno));
  return r == pid;
}

// Reads both outputs until the program has ended, so that a program that
// fills one pipe never blocks on it while we wait on the other.  At the
// deadline the program's process group is killed and timed_out set.
Status watch(pid_t pid, UniqueFd& out_fd, UniqueFd& err_fd, ProgramOutcome& outcome, int& status,
             Clock::time_point deadline) {
  // Readable once the program has ended.  Without it (an old kernel) the
  // wait is cut into short slices.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    auto done = ended(pid, status, false);
    if (!done) return fail(done.error());
    if (*done) break;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
      if (auto reaped = ended(pid, status, true); !reaped) return fail(reaped.error());
      break;
    }
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (!exited.valid()) wait_ms = std::min<decltype(wait_ms)>(wait_ms, 100);
    wait_ms = std::min<decltype(wait_ms)>(wait_ms, INT_MAX);
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd.valid()) fds[n++] = {out_fd.get(), POLLIN, 0};
    if (err_fd.valid()) fds[n++] = {err_fd.get(), POLLIN, 0};
    if (exited.valid()) fds[n++] = {exited.get(), POLLIN, 0};
    if (::poll(fds, n, static_cast<int>(wait_ms)) > 0) {
      read_available(out_fd, outcome.out);
      read_available(err_fd, outcome.err);
    }
  }
  // What the program wrote before it ended is in the pipes now.
  read_available(out_fd, outcome.out);
  read_available(err_fd, outcome.err);
  return {};
}

}  // namespace

Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env, std::chrono::milliseconds limit) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write.get(), 2);

  // The child starts with no blocked signals and default handlers, whatever
  // the calling thread has set up, in a process group of its own (the one
  // killed at the time limit).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_items;
  argv_items.reserve(args.size() + 1);
  argv_items.push_back(program);
  for (const auto& a : args) argv_items.push_back(a);
  auto argv = pointers(argv_items);
  auto env_items = build_environment(extra_env);
  auto envp = pointers(env_items);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));

  const auto deadline = Clock::now() + limit;
  out_pipe->write.reset();
  err_pipe->write.reset();
  ProgramOutcome outcome;
  int status = 0;
  if (auto watched = watch(pid, out_pipe->read, err_pipe->read, outcome, status, deadline); !watched) {
    return fail(watched.error());
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
  auto outcome = run_program(program, args, {}, limit);
  if (!outcome) return fail(fmt::format("{} could not be run: {}", program, outcome.error()));
  if (outcome->timed_out) return fail(time_limit_text(program, limit));
  if (outcome->ok()) return std::string(trim_ascii_space(lossy_utf8(outcome->out)));

  std::string err = lossy_utf8(outcome->err);
  if (auto text = trim_ascii_space(err); !text.empty()) return fail(std::string(text));
  if (!outcome->exit_code) return fail(fmt::format("{} failed (killed)", program));

  std::string out = lossy_utf8(outcome->out);
  std::string_view rest(out);
  std::string_view last;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = trim_ascii_space(rest.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (last.empty()) return fail(fmt::format("{} failed (exit {})", program, *outcome->exit_code));
  return fail(
      fmt::format("{} failed (exit {}): {}", program, *outcome->exit_code, std::string(first_chars(last, 200))));
}

std::string time_limit_text(const std::string& program, std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    return fmt::format("{} did not finish within {} seconds", program, limit.count() / 1000);
  }
  return fmt::format("{} did not finish within {} ms", program, limit.count());
}

bool program_installed(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return executable(program);
  // As posix_spawnp looks: PATH, or the system's default path without it.
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, path.data(), path.size());
    path.resize(path.find('\0'));
  }
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (executable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace kavro
