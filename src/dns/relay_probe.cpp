#include "dns/relay_probe.h"

#include <algorithm>

#include "state/relay_list.h"

namespace kavro {
namespace {

Task<bool> connect_to(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint endpoint) {
  asio::error_code ec;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

Task<std::optional<std::uint32_t>> probe_one(std::string address, std::uint16_t port,
                                             std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  asio::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) co_return std::nullopt;
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto connected = co_await with_timeout(connect_to(socket, {ip, port}), limit);
  if (!connected || !*connected) co_return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  socket.close(ec);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  co_return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, UINT32_MAX));
}

}  // namespace

Task<std::optional<std::uint32_t>> probe_tcp_latency(std::vector<std::string> addresses, std::uint16_t port,
                                                     std::chrono::milliseconds limit) {
  JoinSet<std::optional<std::uint32_t>> probes(co_await asio::this_coro::executor);
  for (auto& address : addresses) probes.spawn(probe_one(std::move(address), port, limit));
  std::optional<std::uint32_t> best;
  while (auto finished = co_await probes.next()) {
    if (!*finished || !**finished) continue;
    std::uint32_t ms = ***finished;
    if (!best || ms < *best) best = ms;
  }
  co_return best;
}

Task<std::optional<std::uint32_t>> probe_relay_latency(bool use_port_80) {
  co_return co_await probe_tcp_latency(relay_list(), use_port_80 ? 80 : 53, kRelayProbeLimit);
}

}  // namespace kavro
