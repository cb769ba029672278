#include "platform/desktop/x_session.h"

#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"

// Last: its macros (Status, Bool) would clash with the names above.
#include <X11/SM/SMlib.h>

namespace kavro {
namespace {

// Lives until the process ends.
struct XSession {
  std::string network_ids;
  std::string previous_id;
  std::function<void()> ending;
  SmcConn connection = nullptr;  // main thread only, once connected
  guint watch = 0;
  bool told = false;
  // Handed from the thread that connects to the main thread.
  SmcConn opened = nullptr;
  std::string client_id;
  std::string refusal;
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

void on_save_yourself(SmcConn connection, SmPointer, int, Bool shutdown, int, Bool) {
  log::debug(log::target::desktop, "session: the X session manager asks to save{}", shutdown ? " for its end" : "");
  SmcSaveYourselfDone(connection, True);
}

void on_die(SmcConn, SmPointer data) {
  auto& session = *static_cast<XSession*>(data);
  if (session.told) return;
  session.told = true;
  log::info(log::target::desktop, "session: the X session is ending: ending the program");
  session.ending();
}

void on_save_complete(SmcConn, SmPointer) {}

void on_shutdown_cancelled(SmcConn, SmPointer) {
  log::debug(log::target::desktop, "session: the X session's end was called off");
}

void close_connection(XSession& session) {
  if (session.watch != 0) g_source_remove(session.watch);
  session.watch = 0;
  SmcConn connection = std::exchange(session.connection, nullptr);
  if (connection != nullptr) SmcCloseConnection(connection, 0, nullptr);
}

gboolean on_messages(gint, GIOCondition, gpointer data) {
  auto& session = *static_cast<XSession*>(data);
  const IceProcessMessagesStatus status = IceProcessMessages(SmcGetIceConnection(session.connection), nullptr,
                                                             nullptr);
  if (status == IceProcessMessagesSuccess) return G_SOURCE_CONTINUE;
  log::info(log::target::desktop, "session: the X session manager closed the connection");
  session.watch = 0;
  if (status == IceProcessMessagesIOError) {
    SmcCloseConnection(session.connection, 0, nullptr);
  }
  session.connection = nullptr;
  return G_SOURCE_REMOVE;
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

gboolean on_opened(gpointer data) {
  auto& session = *static_cast<XSession*>(data);
  if (session.opened == nullptr) {
    log::info(log::target::desktop, "session: the X session manager did not take the program ({}); going on without",
              log_safe(session.refusal));
    return G_SOURCE_REMOVE;
  }
  session.connection = std::exchange(session.opened, nullptr);
  describe_program(session.connection);
  const int fd = IceConnectionNumber(SmcGetIceConnection(session.connection));
  session.watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_messages, &session);
  log::info(log::target::desktop, "session: registered with the X session manager as {}",
            log_safe(session.client_id));
  return G_SOURCE_REMOVE;
}

// Off the main thread: the handshake waits on the session manager's answers.
void open_connection(XSession& session) {
  SmcCallbacks callbacks{};
  callbacks.save_yourself = {on_save_yourself, &session};
  callbacks.die = {on_die, &session};
  callbacks.save_complete = {on_save_complete, &session};
  callbacks.shutdown_cancelled = {on_shutdown_cancelled, &session};
  const unsigned long mask = SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask |
                             SmcShutdownCancelledProcMask;
  std::array<char, 256> error{};
  char* client_id = nullptr;
  session.opened = SmcOpenConnection(session.network_ids.data(), &session, SmProtoMajor, SmProtoMinor, mask,
                                     &callbacks, session.previous_id.empty() ? nullptr : session.previous_id.c_str(),
                                     &client_id, static_cast<int>(error.size()), error.data());
  if (client_id != nullptr) {
    session.client_id = client_id;
    free(client_id);
  }
  session.refusal = error[0] != '\0' ? error.data() : "no reason given";
  g_idle_add(on_opened, &session);
}

}  // namespace

void join_x_session(std::string network_ids, std::string previous_id, std::function<void()> ending) {
  if (joined != nullptr || network_ids.empty()) return;
  joined = new XSession{std::move(network_ids), std::move(previous_id), std::move(ending)};
  IceSetIOErrorHandler(on_ice_io_error);
  IceSetErrorHandler(on_ice_error);
  SmcSetErrorHandler(on_sm_error);
  try {
    std::thread([session = joined] { open_connection(*session); }).detach();
  } catch (const std::system_error& error) {
    log::info(log::target::desktop, "session: no thread to reach the X session manager ({}); going on without",
              error.what());
  }
}

void leave_x_session() {
  if (joined != nullptr) close_connection(*joined);
}

}  // namespace kavro
