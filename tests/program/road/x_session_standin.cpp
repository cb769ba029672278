// A stand-in X session manager for the road's tests, run as root, as the
// desktop user or as another account:
//
//   x_session_standin LOOKUP...
//
// Listens for clients and says on standard output, one line each:
//
//   ready NETWORK_IDS          what SESSION_MANAGER names it by
//   register PREVIOUS_ID       a client registered ("-": a new one); it
//                              is then asked to save, as a session
//                              manager does with a new client
//   property NAME              a property a client set
//   save-yourself-done 1|0     a client's answer to a request to save
//   closed                     a client closed its connection
//   gone                       a client's connection ended without that
//   lookup ANSWER              LOOKUP's first word, run as a client leaves
//                              (closed or gone): who answers then
//   asked COUNT                how many clients a cancel or an end asked
//   stalled COUNT              how many clients a stall reached
//
// and takes lines on standard input:
//
//   cancel   asks the clients to save for the session's end (shutdown,
//            no interaction), then calls the end off (ShutdownCancelled)
//   end      asks the same, then tells them to die (Die)
//   stall    sends the clients the first byte of a message's header and
//            nothing more: a session manager that stops mid-message
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum class After { Nothing, Cancel, Die };

struct Client {
  SmsConn connection = nullptr;
  IceConn ice = nullptr;
  After after = After::Nothing;
  bool left = false;
};

std::vector<std::string> lookup;
std::vector<Client*> clients;
std::vector<IceConn> pending;  // accepted, the protocol's setup not done

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void say_lookup() {
  std::string command;
  for (const auto& word : lookup) command += "'" + word + "' ";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  if (out != nullptr) pclose(out);
  const auto end = text.find_first_of(" \t\n");
  say("lookup " + (text.empty() ? std::string("none") : text.substr(0, end)));
}

void leave(Client& client, const char* how) {
  if (client.left) return;
  client.left = true;
  say(how);
  say_lookup();
  SmsCleanUp(client.connection);
  IceCloseConnection(client.ice);
}

Status on_register(SmsConn connection, SmPointer data, char* previous_id) {
  say(std::string("register ") + (previous_id != nullptr ? previous_id : "-"));
  if (previous_id != nullptr) std::free(previous_id);
  char* id = SmsGenerateClientID(connection);
  const Status done = SmsRegisterClientReply(connection, id);
  std::free(id);
  auto* client = static_cast<Client*>(data);
  client->after = After::Nothing;
  SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
  return done;
}

void on_save_done(SmsConn connection, SmPointer data, Bool success) {
  say(std::string("save-yourself-done ") + (success ? "1" : "0"));
  auto* client = static_cast<Client*>(data);
  const After after = client->after;
  client->after = After::Nothing;
  if (after == After::Cancel) SmsShutdownCancelled(connection);
  if (after == After::Die) SmsDie(connection);
  if (after == After::Nothing) SmsSaveComplete(connection);
}

void on_close(SmsConn, SmPointer data, int count, char** reasons) {
  SmFreeReasons(count, reasons);
  leave(*static_cast<Client*>(data), "closed");
}

void on_properties(SmsConn, SmPointer, int count, SmProp** props) {
  for (int i = 0; i < count; ++i) {
    say(std::string("property ") + props[i]->name);
    SmFreeProperty(props[i]);
  }
  std::free(props);
}

void on_interact_request(SmsConn connection, SmPointer, int) { SmsInteract(connection); }
void on_interact_done(SmsConn, SmPointer, Bool) {}
void on_save_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void on_phase2_request(SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }
void on_delete_properties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}
void on_get_properties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

Status on_new_client(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
  auto* client = new Client{connection, SmsGetIceConnection(connection)};
  clients.push_back(client);
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
          SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
          SmsGetPropertiesProcMask;
  callbacks->register_client = {on_register, client};
  callbacks->interact_request = {on_interact_request, client};
  callbacks->interact_done = {on_interact_done, client};
  callbacks->save_yourself_request = {on_save_request, client};
  callbacks->save_yourself_phase2_request = {on_phase2_request, client};
  callbacks->save_yourself_done = {on_save_done, client};
  callbacks->close_connection = {on_close, client};
  callbacks->set_properties = {on_properties, client};
  callbacks->delete_properties = {on_delete_properties, client};
  callbacks->get_properties = {on_get_properties, client};
  return 1;
}

// Clients of the test only, on this machine's own sockets.
Bool any_host(char*) { return True; }

void on_io_error(IceConn) {}

// The socket file it listens on is left in /tmp/.ICE-unix by the
// library: removed as the stand-in ends.
char socket_file[64] = "";

void remove_socket_file() {
  if (socket_file[0] != '\0') unlink(socket_file);
}

void on_term(int) {
  remove_socket_file();
  _exit(0);
}

void end_session(After after) {
  int asked = 0;
  for (Client* client : clients) {
    if (client->left) continue;
    client->after = after;
    SmsSaveYourself(client->connection, SmSaveBoth, True, SmInteractStyleNone, False);
    ++asked;
  }
  say("asked " + std::to_string(asked));
}

// Past the library, which has sent every message whole: the client then
// waits for the other seven bytes of the header.
void stall() {
  int reached = 0;
  for (Client* client : clients) {
    const char first = 1;
    if (!client->left && write(IceConnectionNumber(client->ice), &first, 1) == 1) ++reached;
  }
  say("stalled " + std::to_string(reached));
}

}  // namespace

int main(int argc, char** argv) {
  lookup.assign(argv + 1, argv + argc);
  IceSetIOErrorHandler(on_io_error);
  char error[256] = "";
  if (!SmsInitialize("kavro-test", "1", on_new_client, nullptr, any_host, sizeof error, error)) {
    std::fprintf(stderr, "SmsInitialize: %s\n", error);
    return 1;
  }
  int count = 0;
  IceListenObj* listeners = nullptr;
  if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
    std::fprintf(stderr, "IceListenForConnections: %s\n", error);
    return 1;
  }
  for (int i = 0; i < count; ++i) IceSetHostBasedAuthProc(listeners[i], any_host);
  std::snprintf(socket_file, sizeof socket_file, "/tmp/.ICE-unix/%d", static_cast<int>(getpid()));
  std::signal(SIGTERM, on_term);
  char* ids = IceComposeNetworkIdList(count, listeners);
  say(std::string("ready ") + ids);
  std::free(ids);

  std::string line;
  bool reading = true;
  while (reading || !clients.empty()) {
    std::erase_if(pending, [](IceConn ice) {
      for (Client* client : clients)
        if (client->ice == ice) return true;
      return false;
    });
    std::vector<pollfd> fds;
    fds.push_back({reading ? STDIN_FILENO : -1, POLLIN, 0});
    for (int i = 0; i < count; ++i) fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
    std::vector<IceConn> open;
    for (IceConn ice : pending) open.push_back(ice);
    for (Client* client : clients)
      if (!client->left) open.push_back(client->ice);
    for (IceConn ice : open) fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;

    if (fds[0].revents != 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        reading = false;
        continue;
      }
      line.append(buffer, static_cast<size_t>(got));
      for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
        const std::string command = line.substr(0, end);
        if (command == "cancel") end_session(After::Cancel);
        if (command == "end") end_session(After::Die);
        if (command == "stall") stall();
      }
    }
    for (int i = 0; i < count; ++i) {
      if (fds[1 + i].revents == 0) continue;
      IceAcceptStatus status;
      IceConn ice = IceAcceptConnection(listeners[i], &status);
      if (ice != nullptr && status == IceAcceptSuccess) pending.push_back(ice);
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (fds[1 + count + i].revents == 0) continue;
      IceConn ice = open[i];
      Client* owner = nullptr;
      for (Client* client : clients)
        if (client->ice == ice && !client->left) owner = client;
      const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
      if (owner == nullptr) {
        // Until the client's protocol is set up (a client then owns it).
        if (status != IceProcessMessagesSuccess || IceConnectionStatus(ice) == IceConnectRejected) {
          std::erase(pending, ice);
          if (status != IceProcessMessagesConnectionClosed) IceCloseConnection(ice);
        }
      } else if (status == IceProcessMessagesIOError && !owner->left) {
        leave(*owner, "gone");
      }
    }
    std::erase_if(clients, [](Client* client) {
      if (!client->left) return false;
      delete client;
      return true;
    });
  }
  remove_socket_file();
  return 0;
}
