#pragma once
// A scripted stand-in for the service: real HTTPS (TLS over TCP) on a
// loopback address, replies scripted per method and path, and a record of
// every request it read.  Runs on a thread of its own.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Send the status, the headers (announcing the whole body) and half of
  // the body, then close the connection.
  bool break_body = false;
  // Close the connection without answering.
  bool drop = false;
  // Answer with a body that never ends: headers, then silence.
  bool stall_body = false;
  // Wait with the answer until release_held() is called.
  bool hold = false;

  static ScriptedReply json(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

class FakeService {
 public:
  struct Options {
    std::string cert_file;
    std::string key_file;
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
  };
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "https://<host>:<port>"
  std::string base_url(const std::string& host = "127.0.0.1") const;

  // Replies for "METHOD /path" (the target without its query), used in
  // turn; the last one repeats.  Unscripted paths get 404.
  void on(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);
  void on(const std::string& method, const std::string& path, ScriptedReply reply) {
    on(method, path, std::vector<ScriptedReply>{std::move(reply)});
  }
  // Accept connections but never take part in the TLS handshake.
  void stall_handshakes(bool on);
  // Lets every held answer go.
  void release_held();

  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const;
  void clear_requests();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::testing
