#pragma once
// HTTPS client over libcurl: HTTP/1.1, server certificates checked against
// one fixed set of root certificates (the bundle built into the program
// unless the caller hands its own), requests awaitable from the runtime,
// run side by side on one transfer thread and abandoned when the awaiting
// task is cancelled or dropped.
//
// Host names may be looked up through a hook of the caller's instead of
// the system resolver; its answer is handed to curl for the connection.
//
// libcurl would write the TLS secrets of every connection to the file that
// SSLKEYLOGFILE names; the variable is removed from the process's
// environment when the program starts, before libcurl can read it.
#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/runtime.h"

namespace kavro {

// The client's own name lookup.  Called before a request that may need a
// new connection to `host`; its answer (a non-empty list) is used for that
// connection and kept for the next ones.  A failure makes the request fail
// as a failure to connect, carrying the failure's text.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual Task<Result<std::vector<asio::ip::address>>> resolve(std::string host) = 0;
};

struct HttpClientConfig {
  // The origin ("https://host[:port]") the client is built for; the
  // service's endpoints are appended to it.  Empty for a client that only
  // takes full URLs.
  std::string base_url;
  // Zero means no limit.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // Empty: no User-Agent header.
  std::string user_agent;
  // true: the proxies of the environment, read as curl reads them
  // (https_proxy or HTTPS_PROXY, else all_proxy or ALL_PROXY; none for a
  // host that no_proxy or NO_PROXY names); false: never a proxy.  A proxy
  // that resolves names itself (http, https, socks4a, socks5h) is handed
  // the host name: `resolver` is then not asked.
  bool use_env_proxy = true;
  // Largest reply body taken; a longer one fails as a broken body.  Zero
  // means no limit.
  std::size_t max_body_bytes = 0;
  // How long an idle connection is kept for reuse, and how many are kept
  // (0: curl's defaults).
  std::chrono::seconds idle_keep{0};
  long max_idle_connections = 0;
  // How many redirects are followed (over HTTPS only).  Zero: none; a 3xx
  // reply is then handed back like any other status.
  long max_redirects = 0;
  // Name lookup hook; none: the system resolver.
  std::shared_ptr<HostResolver> resolver;
  // PEM text of the only root certificates trusted.  Empty: the bundle
  // built into the program.  Only tests pass their own.
  std::string root_certificates;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  // Sent with the given content type when present.
  std::optional<std::string> body;
  std::string content_type = "application/json";
};

// Why an exchange failed.  `connect_phase`: the connection could not be
// established (name lookup, TCP connect, TLS handshake, certificate);
// `timed_out`: a time-out ended it (total or connect).
struct HttpError {
  enum class Category { Request, Body, Other };
  Category category = Category::Other;
  bool connect_phase = false;
  bool timed_out = false;
  // The client's own one-line text, then its causes, outermost first.
  std::string text;
  std::vector<std::string> causes;
  // The reply's body ran over max_body_bytes and was not taken.
  bool too_large = false;
};

// A reply whose status and headers arrived.  `body` is the whole body, or
// the failure that broke it off (closed early, timed out, ...).
struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::expected<std::string, HttpError> body;

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

using HttpOutcome = Checked<HttpResponse, HttpError>;

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& base_url() const { return config_.base_url; }
  // Host name of the base URL ("" when there is none).
  const std::string& base_host() const { return base_host_; }

  // Sends one request and awaits the reply.  Cancelling the awaiting task
  // abandons the transfer at once.
  Task<HttpOutcome> send(HttpRequest request);

  struct Engine;  // the transfer thread; in http_client.cpp

 private:
  explicit HttpClient(HttpClientConfig config);
  Task<Result<std::string>> resolve_entry(const std::string& host, int port);

  HttpClientConfig config_;
  std::string base_host_;
  std::shared_ptr<Engine> engine_;
};

// The root certificates built into the program (PEM text).
std::string_view builtin_root_certificates();

}  // namespace kavro
