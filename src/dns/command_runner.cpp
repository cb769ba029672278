#include "dns/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

extern char** environ;

namespace kavro {
namespace {

std::string os_error(int code) {
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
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

// Reads both pipes until both reach their end, so a program that fills
// one of them never blocks on it while we wait on the other.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buffer[65536];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (out_fd.get() >= 0) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      owners[n] = &out_fd;
      sinks[n++] = &out;
    }
    if (err_fd.get() >= 0) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      owners[n] = &err_fd;
      sinks[n++] = &err;
    }
    int ready = ::poll(fds, n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
}

// Cuts a text to its first `limit` characters (not bytes).
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < limit) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env) {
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
  // the calling thread has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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
  if (rc != 0) return fail(os_error(rc));

  out_pipe->write.reset();
  err_pipe->write.reset();
  ProgramOutcome outcome;
  drain(out_pipe->read, err_pipe->read, outcome.out, outcome.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  auto outcome = run_program(program, args);
  if (!outcome) return fail(fmt::format("{} could not be run: {}", program, outcome.error()));
  if (outcome->ok()) return std::string(trim_space(lossy_utf8(outcome->out)));

  std::string err = lossy_utf8(outcome->err);
  if (auto text = trim_space(err); !text.empty()) return fail(std::string(text));
  if (!outcome->exit_code) return fail(fmt::format("{} failed (killed)", program));

  std::string out = lossy_utf8(outcome->out);
  std::string_view rest(out);
  std::string_view last;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = trim_space(rest.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (last.empty()) return fail(fmt::format("{} failed (exit {})", program, *outcome->exit_code));
  return fail(fmt::format("{} failed (exit {}): {}", program, *outcome->exit_code, first_chars(last, 200)));
}

}  // namespace kavro
