/*
 * Opens a TCP acceptor on the given address, then spawns a coroutine that accepts connections
 * forever and spawns `serve` for each. Everything runs on the io_context's one thread, which start
 * launches and stop halts and joins.
 */
#include "helpers/fake_service/listener.h"

#include <utility>

namespace kavro::testing {

namespace {

asio::awaitable<void> accept_each(asio::ip::tcp::acceptor& acceptor, Listener::Serve serve) {
  for (;;) {
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    // Each connection gets its own detached coroutine, so a slow one never holds up the next
    // accept.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

void Listener::start(const std::string& address, std::uint16_t port, Serve serve) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  asio::co_spawn(io, accept_each(acceptor_, std::move(serve)), asio::detached);
  // The context must already hold the accept coroutine here, or run() would find no work and
  // return at once.
  thread_ = std::thread([this] { io.run(); });
}

void Listener::stop() {
  io.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavro::testing
