/*
 * Runs a scripted HTTPS server for tests. Each accepted connection either idles without TLS (when
 * handshakes are stalled) or completes the handshake and reads HTTP/1.1 requests in a loop. Each
 * request is recorded, gets its reply from the script by method and path, and is answered,
 * delayed, held or broken off as that reply says. Test threads change the script, the stall flag
 * and the release count, and read the log, through FakeService; one mutex guards all of this
 * against the listener's coroutines.
 */
#include "helpers/fake_service/fake_service.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <cctype>

#include "helpers/fake_service/listener.h"

namespace kavro::testing {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips trailing whitespace first, then skips leading whitespace; an all-blank string comes back
// empty.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// An unlisted status gets the phrase "Status", and its number is still sent.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

struct FakeService::Impl : std::enable_shared_from_this<FakeService::Impl> {
  // The context outlives the io_context, whose destruction ends the
  // connections' coroutines with their TLS streams.
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  Listener listener;

  mutable std::mutex mutex;
  // The key is "METHOD path"; the value holds the replies and the index of the next one to use.
  std::map<std::string, std::pair<std::vector<ScriptedReply>, std::size_t>> script;
  std::vector<RecordedRequest> log;
  std::size_t connection_count = 0;
  bool stall = false;
  std::size_t releases = 0;  // calls of release_held()

  // The query string is cut off, so "/a?x=1" matches "/a". A missing or empty list gives a JSON
  // 404. Otherwise replies go in turn and the last repeats: with two replies, calls 1, 2 and 3 get
  // replies 0, 1 and 1.
  ScriptedReply pick(const std::string& method, const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex);
    auto it = script.find(method + " " + path);
    if (it == script.end() || it->second.first.empty()) return ScriptedReply::json(404, R"({"error":"not found"})");
    auto& [replies, next] = it->second;
    const ScriptedReply& r = replies[std::min(next, replies.size() - 1)];
    ++next;
    return r;
  }

  awaitable<void> hold(tcp::socket sock) {
    // Reads and discards without ever starting TLS, until a read fails.
    char b[512];
    for (;;) co_await sock.async_read_some(asio::buffer(b), use_awaitable);
  }

  awaitable<void> serve(tcp::socket sock) {
    // The stall flag is read once, at accept, so changing it later affects only new connections.
    bool stalled;
    {
      std::lock_guard lock(mutex);
      ++connection_count;
      stalled = stall;
    }
    if (stalled) {
      co_await hold(std::move(sock));
      co_return;
    }
    asio::ssl::stream<tcp::socket> s(std::move(sock), ssl);
    co_await s.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    std::string buf;
    for (;;) {
      // The read may go past the blank line; the extra bytes stay in buf as the start of the body
      // or of the next request.
      std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", use_awaitable);
      std::string head = buf.substr(0, n);
      buf.erase(0, n);
      RecordedRequest req;
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto sp1 = first.find(' ');
      // For "GET /p?q HTTP/1.1", the method is the text before the first space and the target is
      // the text between the two spaces.
      auto sp2 = first.find(' ', sp1 + 1);
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = line_end + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are lower-cased and trimmed and values trimmed; a repeated header keeps its last
        // value.
        req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
      }
      std::size_t length = 0;
      if (auto cl = req.header("content-length")) length = std::stoul(*cl);
      // Only the missing part is read: with 10 of 30 body bytes already buffered, 20 more are
      // read.
      if (buf.size() < length)
        co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()),
                                  use_awaitable);
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      bool close = lower(req.header("connection").value_or("")) == "close";
      ScriptedReply reply = pick(req.method, req.target);
      std::size_t released_before;
      {
        std::lock_guard lock(mutex);
        log.push_back(req);
        // The snapshot is taken under the lock after logging, so a test that sees this request in
        // the log and then calls release_held releases it.
        released_before = releases;
      }
      // Polls every 5 ms until the release count differs from the snapshot.
      while (reply.hold) {
        {
          std::lock_guard lock(mutex);
          if (releases != released_before) break;
        }
        asio::steady_timer t(listener.io, std::chrono::milliseconds(5));
        co_await t.async_wait(use_awaitable);
      }
      if (reply.delay.count() > 0) {
        asio::steady_timer t(listener.io, reply.delay);
        co_await t.async_wait(use_awaitable);
      }
      if (reply.drop) {
        s.lowest_layer().close();
        co_return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      std::size_t announced = reply.body.size();
      // An empty stalled body still announces 100 bytes, so the client waits for a body.
      if (reply.stall_body && announced == 0) announced = 100;
      out += "Content-Length: " + std::to_string(announced) + "\r\n";
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      // Headers announce the full length but only half the body is sent, then the TCP socket
      // closes without a TLS shutdown.
      if (reply.break_body) {
        out += reply.body.substr(0, reply.body.size() / 2);
        co_await asio::async_write(s, asio::buffer(out), use_awaitable);
        s.lowest_layer().close();
        co_return;
      }
      if (reply.stall_body) {
        out += reply.body.substr(0, reply.body.size() / 2);
        co_await asio::async_write(s, asio::buffer(out), use_awaitable);
        asio::steady_timer t(listener.io, std::chrono::hours(1));
        co_await t.async_wait(use_awaitable);
        co_return;
      }
      out += reply.body;
      co_await asio::async_write(s, asio::buffer(out), use_awaitable);
      // The connection is kept open for the next request unless the client asked for close.
      if (close) co_return;
    }
  }
};

// The certificate and key are loaded before the listener starts, since connections use the context
// at once. The handler captures a raw Impl pointer; the destructor stops the listener before impl_
// is released.
FakeService::FakeService(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->ssl.use_certificate_chain_file(options.cert_file);
  impl_->ssl.use_private_key_file(options.key_file, asio::ssl::context::pem);
  impl_->listener.start(options.address, options.port,
                        [impl = impl_.get()](tcp::socket sock) { return impl->serve(std::move(sock)); });
}

FakeService::~FakeService() { impl_->listener.stop(); }

std::uint16_t FakeService::port() const { return impl_->listener.port(); }

std::string FakeService::base_url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port());
}

void FakeService::on(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(impl_->mutex);
  // Replacing the entry resets its index, so the list starts again from its first reply.
  impl_->script[method + " " + path] = {std::move(replies), 0};
}

void FakeService::stall_handshakes(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->stall = on;
}

void FakeService::release_held() {
  std::lock_guard lock(impl_->mutex);
  // A count rather than a flag: each held reply compares against its own snapshot, so everything
  // held now goes, while later requests hold again.
  ++impl_->releases;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connection_count;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace kavro::testing
