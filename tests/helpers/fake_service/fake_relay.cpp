/*
 * Serves DNS over TCP for tests: each accepted connection reads one length-prefixed query, then,
 * by mode, answers it with the configured A records, answers with a spoiled id, stays silent for
 * an hour, or sends only the two length bytes. dns_reply builds the answer from the query itself.
 * FakeRelay keeps its state in a shared Impl, and the listener runs Impl::serve for each
 * connection. The destructor stops the listener.
 */
#include "helpers/fake_service/fake_relay.h"

#include <asio.hpp>

#include <atomic>

#include "helpers/fake_service/listener.h"

namespace kavro::testing {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Copying the query keeps its id and question as sent, so the query must be at least 8 bytes long.
// Flags 0x8180 make it a recursive response with no error, and bytes 6–7 hold the answer count.
// Each record is a pointer 0xC00C to the name at offset 12, type A, class IN, TTL 60 and 4 bytes
// of data.
std::vector<std::uint8_t> dns_reply(const std::vector<std::uint8_t>& query,
                                    const std::vector<std::array<std::uint8_t, 4>>& answers) {
  std::vector<std::uint8_t> r(query.begin(), query.end());
  r[2] = 0x81;
  r[3] = 0x80;
  r[6] = static_cast<std::uint8_t>(answers.size() >> 8);
  r[7] = static_cast<std::uint8_t>(answers.size() & 0xff);
  for (const auto& a : answers) {
    r.insert(r.end(), {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04});
    r.insert(r.end(), a.begin(), a.end());
  }
  return r;
}

struct FakeRelay::Impl {
  Listener listener;
  std::string address;
  Mode mode;
  std::vector<std::array<std::uint8_t, 4>> answers;
  std::atomic<std::size_t> connection_count{0};

  awaitable<void> serve(tcp::socket sock) {
    // Counted before anything is read, so a client that connects and sends nothing still counts.
    ++connection_count;
    std::array<std::uint8_t, 2> len{};
    co_await asio::async_read(sock, asio::buffer(len), use_awaitable);
    std::vector<std::uint8_t> query((std::size_t(len[0]) << 8) | len[1]);
    co_await asio::async_read(sock, asio::buffer(query), use_awaitable);
    if (mode == Mode::Stall) {
      asio::steady_timer t(listener.io, std::chrono::hours(1));
      co_await t.async_wait(use_awaitable);
      co_return;
    }
    auto reply = dns_reply(query, answers);
    // XOR with 0x5a changes the low id byte, so the id can never match the query's.
    if (mode == Mode::WrongId) reply[1] ^= 0x5a;
    std::vector<std::uint8_t> out;
    out.reserve(2 + reply.size());
    out.push_back(static_cast<std::uint8_t>(reply.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(reply.size() & 0xff));
    // The length bytes still announce the whole reply, so the client waits for bytes that never
    // come before the close.
    if (mode != Mode::CloseAfterLength) out.insert(out.end(), reply.begin(), reply.end());
    co_await asio::async_write(sock, asio::buffer(out), use_awaitable);
    sock.close();
  }
};

FakeRelay::FakeRelay(std::string address, std::uint16_t port, Mode mode,
                     std::vector<std::array<std::uint8_t, 4>> answers)
    : impl_(std::make_shared<Impl>()) {
  impl_->address = address;
  impl_->mode = mode;
  impl_->answers = std::move(answers);
  impl_->listener.start(address, port,
                        [impl = impl_.get()](tcp::socket sock) { return impl->serve(std::move(sock)); });
}

FakeRelay::~FakeRelay() { impl_->listener.stop(); }

std::uint16_t FakeRelay::port() const { return impl_->listener.port(); }
const std::string& FakeRelay::address() const { return impl_->address; }
std::size_t FakeRelay::connections() const { return impl_->connection_count; }

}  // namespace kavro::testing
