#include "platform/desktop/x_session.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/os_error.h"
#include "platform/base/private_folder.h"
#include "platform/base/utf8_text.h"

// Last: its macros (Status, Bool) would clash with the names above.
#include <X11/SM/SMlib.h>

namespace kavro {
namespace {

// Where the thread that holds the connection is, as the main thread sees it.
enum class Phase {
  Opening,  // reaching the session manager
  Waiting,  // for its next message (or for the program's end)
  Reading,  // inside a message: held there for as long as the peer sends nothing more
  Closed,   // the thread's work is done
};

// Lives until the process ends.  The connection is the thread's alone: it
// opens it, reads every message and answers, and closes it; the main thread
// only gets the manager's word that the program must die.
struct XSession {
  std::string network_ids;
  std::string previous_id;
  std::function<void()> ending;  // main thread
  int wake = -1;                 // the main thread's call to leave (an eventfd)

  // The thread's own.
  SmcConn connection = nullptr;
  bool told = false;
  std::optional<std::string> foreign;  // why the peer that answered was turned away

  // Shared, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  Phase phase = Phase::Opening;
  bool leaving = false;
};

XSession* joined = nullptr;

// The library's own handlers print and end the process: a session manager
// that goes away or errs must not end the program.
void on_ice_io_error(IceConn) {}

void on_ice_error(IceConn, Bool, int, unsigned long, int, int severity, IcePointer) {
  log::debug(log::target::desktop, "session: an error on the connection to the X session manager (severity {})",
             severity);
}

void on_sm_error(SmcConn, Bool, int, unsigned long, int error_class, int severity, SmPointer) {
  log::warn(log::target::desktop, "session: the X session manager reports an error (class {}, severity {})",
            error_class, severity);
}

// The name in SESSION_MANAGER is no proof of who listens there: an abstract
// socket name has no owner, and once the user's session manager is gone any
// account may take it.  Only a manager that runs as the user (or as root)
// may tell the program to end.  One reached over TCP cannot say which
// account it runs as: session managers listen on local sockets, so such a
// peer is turned away too.  Why the peer on `fd` is refused; none: taken.
std::optional<std::string> foreign_peer(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return "its connection cannot be looked at (" + os_error_text(errno) + ")";
  if (address.ss_family != AF_UNIX)
    return std::string("it is reached over the network, where the account it runs as cannot be known");
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0)
    return "the account it runs as cannot be known (" + os_error_text(errno) + ")";
  if (peer.uid == ::geteuid() || peer.uid == 0) return std::nullopt;
  return fmt::format("it runs as another account ({})", account_text(peer.uid));
}

// Called by the library once a connection's first exchange is done, before
// the session protocol is set up on it.  A refused peer gets nothing more:
// the socket is swapped for /dev/null (writes vanish, reads end), so the
// setup that follows fails at once and the program never registers.
void on_connection(IceConn ice, IcePointer data, Bool opening, IcePointer*) {
  if (!opening) return;
  auto& session = *static_cast<XSession*>(data);
  const int fd = IceConnectionNumber(ice);
  session.foreign = foreign_peer(fd);
  if (!session.foreign) return;
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0 || ::dup3(nothing, fd, O_CLOEXEC) < 0) ::shutdown(fd, SHUT_RD);
  if (nothing >= 0) ::close(nothing);
}

void on_save_yourself(SmcConn connection, SmPointer, int, Bool shutdown, int, Bool) {
  log::debug(log::target::desktop, "session: the X session manager asks to save{}", shutdown ? " for its end" : "");
  SmcSaveYourselfDone(connection, True);
}

gboolean on_ending(gpointer data) {
  static_cast<XSession*>(data)->ending();
  return G_SOURCE_REMOVE;
}

void on_die(SmcConn, SmPointer data) {
  auto& session = *static_cast<XSession*>(data);
  if (session.told) return;
  session.told = true;
  log::info(log::target::desktop, "session: the X session is ending: ending the program");
  g_idle_add_full(G_PRIORITY_DEFAULT, on_ending, &session, nullptr);
}

void on_save_complete(SmcConn, SmPointer) {}

void on_shutdown_cancelled(SmcConn, SmPointer) {
  log::debug(log::target::desktop, "session: the X session's end was called off");
}

SmPropValue text_value(const std::string& text) {
  return SmPropValue{static_cast<int>(text.size()), const_cast<char*>(text.data())};
}

// What the protocol asks every client to say of itself; the restart hint
// keeps the session manager from starting the program in a later session
// (the desktop's autostart does that).
void describe_program(SmcConn connection) {
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const passwd* user = getpwuid(getuid());
  const std::string user_id = user != nullptr ? user->pw_name : std::to_string(getuid());
  char never = SmRestartNever;
  SmPropValue program_value = text_value(program);
  SmPropValue user_value = text_value(user_id);
  SmPropValue hint_value{1, &never};
  std::array<SmProp, 5> props{{
      {const_cast<char*>(SmProgram), const_cast<char*>(SmARRAY8), 1, &program_value},
      {const_cast<char*>(SmUserID), const_cast<char*>(SmARRAY8), 1, &user_value},
      {const_cast<char*>(SmRestartCommand), const_cast<char*>(SmLISTofARRAY8), 1, &program_value},
      {const_cast<char*>(SmCloneCommand), const_cast<char*>(SmLISTofARRAY8), 1, &program_value},
      {const_cast<char*>(SmRestartStyleHint), const_cast<char*>(SmCARD8), 1, &hint_value},
  }};
  std::array<SmProp*, 5> list{&props[0], &props[1], &props[2], &props[3], &props[4]};
  SmcSetProperties(connection, static_cast<int>(list.size()), list.data());
}

// The handshake; false when the session manager is not there or was refused.
bool open_connection(XSession& session) {
  SmcCallbacks callbacks{};
  callbacks.save_yourself = {on_save_yourself, &session};
  callbacks.die = {on_die, &session};
  callbacks.save_complete = {on_save_complete, &session};
  callbacks.shutdown_cancelled = {on_shutdown_cancelled, &session};
  const unsigned long mask = SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask |
                             SmcShutdownCancelledProcMask;
  std::array<char, 256> error{};
  char* client_id = nullptr;
  session.connection = SmcOpenConnection(session.network_ids.data(), &session, SmProtoMajor, SmProtoMinor, mask,
                                         &callbacks,
                                         session.previous_id.empty() ? nullptr : session.previous_id.c_str(),
                                         &client_id, static_cast<int>(error.size()), error.data());
  const std::string id = client_id != nullptr ? client_id : "";
  free(client_id);
  if (session.foreign) {
    // A refused peer's connection is cut before the session protocol's
    // setup, which then fails.
    if (session.connection != nullptr) SmcCloseConnection(std::exchange(session.connection, nullptr), 0, nullptr);
    log::warn(log::target::desktop,
              "session: the X session manager named by SESSION_MANAGER is not taken: {}; going on without",
              *session.foreign);
    return false;
  }
  if (session.connection == nullptr) {
    log::info(log::target::desktop, "session: the X session manager did not take the program ({}); going on without",
              log_safe(error[0] != '\0' ? error.data() : "no reason given"));
    return false;
  }
  describe_program(session.connection);
  log::info(log::target::desktop, "session: registered with the X session manager as {}", log_safe(id));
  return true;
}

// Whether a word to the session manager can go out now without waiting on
// it: one that stopped reading must not hold the program's end.
bool can_write(int fd) {
  pollfd out{fd, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

// The thread that reaches the session manager: it holds the connection
// until the manager ends it or the program leaves.  A manager that stops in
// the middle of a message holds this thread alone.
void hold_connection(XSession& session) {
  if (open_connection(session)) {
    IceConn ice = SmcGetIceConnection(session.connection);
    const int fd = IceConnectionNumber(ice);
    for (;;) {
      {
        std::lock_guard guard(session.lock);
        if (session.leaving) break;
        session.phase = Phase::Waiting;
      }
      std::array<pollfd, 2> ready{{{fd, POLLIN, 0}, {session.wake, POLLIN, 0}}};
      if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
        log::warn(log::target::desktop, "session: cannot wait on the X session manager ({}); leaving it",
                  os_error_text(errno));
        break;
      }
      {
        std::lock_guard guard(session.lock);
        if (session.leaving) break;
        if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        session.phase = Phase::Reading;
      }
      const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
      if (status == IceProcessMessagesSuccess) continue;
      log::info(log::target::desktop, "session: the X session manager closed the connection");
      // Closed by the manager: the library has let it go already.
      SmcConn connection = std::exchange(session.connection, nullptr);
      if (status == IceProcessMessagesIOError) SmcCloseConnection(connection, 0, nullptr);
      break;
    }
    // Closing tells the session manager that the program has gone.
    if (session.connection != nullptr) {
      if (can_write(fd)) {
        SmcCloseConnection(std::exchange(session.connection, nullptr), 0, nullptr);
      } else {
        log::info(log::target::desktop,
                  "session: the X session manager takes nothing more; leaving it without closing the connection");
      }
    }
  }
  std::lock_guard guard(session.lock);
  session.phase = Phase::Closed;
  session.changed.notify_all();
}

}  // namespace

void join_x_session(std::string network_ids, std::string previous_id, std::function<void()> ending) {
  if (joined != nullptr || network_ids.empty()) return;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    log::info(log::target::desktop, "session: cannot reach the X session manager ({}); going on without",
              os_error_text(errno));
    return;
  }
  joined = new XSession{std::move(network_ids), std::move(previous_id), std::move(ending), wake};
  IceSetIOErrorHandler(on_ice_io_error);
  IceSetErrorHandler(on_ice_error);
  SmcSetErrorHandler(on_sm_error);
  IceAddConnectionWatch(on_connection, joined);
  try {
    std::thread([session = joined] { hold_connection(*session); }).detach();
  } catch (const std::system_error& error) {
    log::info(log::target::desktop, "session: no thread to reach the X session manager ({}); going on without",
              error.what());
    joined->phase = Phase::Closed;
  }
}

void leave_x_session() {
  if (joined == nullptr) return;
  XSession& session = *joined;
  std::unique_lock guard(session.lock);
  session.leaving = true;
  switch (session.phase) {
    case Phase::Opening:
    case Phase::Closed: return;
    case Phase::Reading:
      // Inside a message the thread waits on the peer alone: the end of the
      // process closes the connection.
      log::info(log::target::desktop,
                "session: the X session manager stopped in the middle of a message; leaving it without closing "
                "the connection");
      return;
    case Phase::Waiting: break;
  }
  const std::uint64_t one = 1;
  if (::write(session.wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) return;
  // The thread closes the connection without waiting on the peer (can_write).
  session.changed.wait(guard, [&session] { return session.phase == Phase::Closed; });
}

}  // namespace kavro
