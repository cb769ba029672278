#include "app/exit_signals.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/os_error.h"

namespace kavro {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler tells the main loop through a pipe, once; it only reads and
// changes these atomics, writes, and for a repeated Ctrl-C during the
// hand-back falls back to SIGINT's default action, all of which a signal
// handler may do.
int exit_pipe[2] = {-1, -1};
std::atomic<bool> exit_asked{false};
std::atomic<int> interrupts{0};
std::atomic<bool> interrupt_ends{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void on_exit_signal(int signal) {
  const int saved = errno;
  if (signal == SIGINT && interrupts.fetch_add(1) > 0 && interrupt_ends.load()) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    // Blocked while this handler runs, so it ends the process on return.
    raise(SIGINT);
    errno = saved;
    return;
  }
  if (!exit_asked.exchange(true)) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(exit_pipe[1], &number, 1);
  }
  errno = saved;
}

gboolean on_exit_pipe(gint fd, GIOCondition, gpointer data) {
  unsigned char number = 0;
  if (read(fd, &number, 1) != 1) return G_SOURCE_CONTINUE;
  const char* name = sigabbrev_np(number);
  log::info(log::target::desktop, "signal SIG{} received: ending the program", name != nullptr ? name : "?");
  static_cast<App*>(data)->exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_exit_signals(App& app) {
  if (exit_pipe[0] >= 0) return;
  if (pipe2(exit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log::warn(log::target::desktop, "signals: no pipe for the exit signals ({}); they end the program at once",
              os_error_text(errno));
    return;
  }
  g_unix_fd_add(exit_pipe[0], G_IO_IN, on_exit_pipe, &app);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

void allow_interrupt_to_end_at_once() { interrupt_ends.store(true); }

}  // namespace kavro
