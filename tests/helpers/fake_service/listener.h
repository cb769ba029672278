#pragma once
// What the stand-in servers share: an acceptor on one address whose
// connections are served on a thread of the server's own.
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kavro::testing {

class Listener {
 public:
  // One accepted connection, served on the listener's thread.
  using Serve = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

  Listener() = default;
  ~Listener() { stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on address:port (0: a free port) and serves each connection
  // there from now on.  Throws as Asio does when the address cannot be
  // taken.
  void start(const std::string& address, std::uint16_t port, Serve serve);
  // Ends every connection's work and the thread; the io_context's
  // coroutines end when it goes.
  void stop();
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The servers' timers and streams run on this.
  asio::io_context io;

 private:
  asio::ip::tcp::acceptor acceptor_{io};
  std::thread thread_;
};

}  // namespace kavro::testing
