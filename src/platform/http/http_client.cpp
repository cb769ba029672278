#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/base/ascii_text.h"

namespace kavro {

namespace detail {
std::string_view http_root_bundle();  // generated at build time
}

std::string_view builtin_root_certificates() { return detail::http_root_bundle(); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& h : headers)
    if (same(h.name, name)) return h.value;
  return std::nullopt;
}

namespace {

// libcurl opens the file that SSLKEYLOGFILE names when it starts and
// appends the secrets of every TLS connection to it, which would let the
// file's reader decrypt the session token.  The variable goes before main
// runs, while the process has one thread, so neither curl nor a program
// started later reads it.
[[maybe_unused]] const bool g_key_log_removed = [] {
  ::unsetenv("SSLKEYLOGFILE");
  return true;
}();

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Set again since the start: still never for curl.
    if (std::getenv("SSLKEYLOGFILE")) ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string trim(std::string_view s) { return std::string(trim_ascii_space(s)); }

struct UrlParts {
  std::string host;  // as written, IPv6 literals in brackets
  int port = 0;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = UrlParts{host, std::atoi(port)};
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_ip_literal(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  std::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first of the variables that is set; empty when none is.
std::string env_value(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name)) return value;
  return {};
}

// Whether a no_proxy list names the host: "*", the host itself, a domain
// the host lies in (".example.com" and "example.com" alike), an address,
// or an address range written with a prefix length ("10.0.0.0/8").
bool no_proxy_names(std::string_view list, std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = lower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = lower(list.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (is_address) {
      std::string text = entry;
      int bits = -1;
      if (auto slash = text.find('/'); slash != std::string::npos) {
        bits = std::atoi(text.c_str() + slash + 1);
        text.resize(slash);
      }
      if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
      auto range = asio::ip::make_address(text, ec);
      if (ec || range.is_v4() != address.is_v4()) continue;
      if (bits < 0) {
        if (range == address) return true;
        continue;
      }
      if (address.is_v4()) {
        if (bits > 32) continue;
        const auto mask = bits == 0 ? 0u : ~0u << (32 - bits);
        if ((address.to_v4().to_uint() & mask) == (range.to_v4().to_uint() & mask)) return true;
      } else {
        if (bits > 128) continue;
        auto a = address.to_v6().to_bytes();
        auto r = range.to_v6().to_bytes();
        bool same = true;
        for (int i = 0; i < 16 && same; ++i) {
          const int left = std::clamp(bits - 8 * i, 0, 8);
          const auto mask = static_cast<std::uint8_t>(0xff00 >> left);
          same = (a[i] & mask) == (r[i] & mask);
        }
        if (same) return true;
      }
      continue;
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry ||
        (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

// The proxy of the environment for an HTTPS request to host, read as curl
// reads it; none when there is none or no_proxy names the host.
struct EnvProxy {
  std::string url;
  // The proxy is handed the host name and looks it up itself (http,
  // https, socks4a, socks5h); socks4 and socks5 are handed an address.
  bool resolves_names = true;
};

std::optional<EnvProxy> env_proxy(const std::string& host) {
  std::string url = env_value({"https_proxy", "HTTPS_PROXY"});
  if (url.empty()) url = env_value({"all_proxy", "ALL_PROXY"});
  if (url.empty()) return std::nullopt;
  if (no_proxy_names(env_value({"no_proxy", "NO_PROXY"}), host)) return std::nullopt;
  const auto colon = url.find("://");
  const std::string scheme = colon == std::string::npos ? "http" : lower(std::string_view(url).substr(0, colon));
  return EnvProxy{url, scheme != "socks4" && scheme != "socks5"};
}

std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Codes that only the connection's set-up gives.
bool connect_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return true;
    default: return false;
  }
}

// Codes of a request that never got onto the wire for reasons of its own.
bool other_code(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN: return true;
    default: return false;
  }
}

HttpError plain_error(HttpError::Category category, std::string text) {
  HttpError e;
  e.category = category;
  e.text = std::move(text);
  return e;
}

// One transfer: the easy handle and what it collects.  Owned by the engine
// while it runs; the awaiting side keeps a weak reference for cancelling.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  std::size_t max_body = 0;  // 0: no limit
  bool follows_redirects = false;
  bool over_limit = false;
  std::vector<HttpHeader> headers;
  int status_line = 0;
  bool headers_done = false;

  std::mutex mutex;
  // The awaiting task's io_context, kept while the transfer runs so that
  // a completion after the runtime stopped posts into a context that
  // still exists (destroyed after the handler).
  std::shared_ptr<asio::io_context> context;
  kavro::detail::PendingHandler<HttpOutcome> handler;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  void complete(HttpOutcome outcome) {
    kavro::detail::PendingHandler<HttpOutcome> h;
    {
      std::lock_guard lock(mutex);
      std::swap(h, handler);
    }
    h.complete(std::move(outcome));
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (t->max_body > 0 && n > t->max_body - t->body.size()) {
      t->over_limit = true;
      return 0;  // curl ends the transfer with a write error
    }
    t->body.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or an interim 1xx) starts afresh.
      t->headers.clear();
      t->headers_done = false;
      auto sp = line.find(' ');
      t->status_line = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (trim(line).empty()) {
      if (t->status_line >= 200) t->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return size * count;
  }

  HttpOutcome outcome(CURLcode code) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
      HttpResponse r;
      r.status = static_cast<int>(status);
      r.headers = std::move(headers);
      r.body = std::move(body);
      return r;
    }
    HttpError e;
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    e.timed_out = code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
    e.text = curl_easy_strerror(code);
    std::string detail = trim(errbuf);
    if (!detail.empty() && detail != e.text) e.causes.push_back(detail);
    if (over_limit) {
      e.text = "Reply body larger than " + size_text(max_body);
      e.causes.clear();
      e.too_large = true;
    }
    bool followed = false;  // a redirect's headers, and the next hop failed
    if (follows_redirects && status >= 300 && status < 400)
      for (const auto& h : headers)
        if (h.name.size() == 8 && strncasecmp(h.name.c_str(), "location", 8) == 0) followed = true;
    if (headers_done && status >= 200 && !followed) {
      // The status and headers came, the body broke off.
      e.category = HttpError::Category::Body;
      HttpResponse r;
      r.status = static_cast<int>(status);
      r.headers = std::move(headers);
      r.body = std::unexpected(std::move(e));
      return r;
    }
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (other_code(code)) {
      e.category = HttpError::Category::Other;
    } else {
      e.category = HttpError::Category::Request;
      e.connect_phase = connect_code(code) || pretransfer == 0;
    }
    return std::unexpected(std::move(e));
  }
};

}  // namespace

// The transfer thread: one curl multi handle, fed through a queue.  The
// thread holds the engine too, so that the engine may be let go of on its
// own thread (a request's task, destroyed there with a runtime that is
// gone, may hold the last reference to the client).
struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  bool stopping = false;
  std::vector<std::shared_ptr<Transfer>> to_add;
  std::vector<std::shared_ptr<Transfer>> to_remove;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  // The longest wait for the sockets between two rounds, with transfers
  // under way and without any.
  static constexpr int kBusyWaitMs = 1000;
  static constexpr int kIdleWaitMs = std::numeric_limits<int>::max();
  // Last time a transfer to "host:port" ended with its connection kept open.
  std::mutex kept_mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> kept;

  explicit Engine(long max_idle) {
    multi = curl_multi_init();
    if (max_idle > 0) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_idle);
  }

  void start() {
    thread = std::thread([self = shared_from_this()] { self->loop(); });
  }

  // Ends the thread: waits for it, or, on the thread itself, lets it end
  // after the current round.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }

  ~Engine() {
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->complete(std::unexpected(plain_error(HttpError::Category::Other, "client closed")));
    }
    for (auto& t : to_add) t->complete(std::unexpected(plain_error(HttpError::Category::Other, "client closed")));
    running.clear();
    to_add.clear();
    to_remove.clear();
    curl_multi_cleanup(multi);
  }

  void add(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        t->complete(std::unexpected(plain_error(HttpError::Category::Other, "client closed")));
        return;
      }
      to_add.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  void remove(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      to_remove.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  void loop() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adds, removes;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        std::swap(adds, to_add);
        std::swap(removes, to_remove);
      }
      for (auto& t : adds) {
        if (curl_multi_add_handle(multi, t->easy) == CURLM_OK) {
          running.emplace(t->easy, t);
        } else {
          t->complete(std::unexpected(plain_error(HttpError::Category::Other, "could not start the request")));
        }
      }
      for (auto& t : removes) {
        if (running.erase(t->easy) > 0) curl_multi_remove_handle(multi, t->easy);
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end()) continue;
        auto t = it->second;
        running.erase(it);
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, t->easy);
        t->complete(t->outcome(code));
      }
      // Every change to the work (a request, a cancel, the stop) wakes the
      // poll, and libcurl shortens it to its own timers: with nothing
      // running there is nothing to look at until then.
      curl_multi_poll(multi, nullptr, 0, running.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
    }
  }

  Task<HttpOutcome> run(std::shared_ptr<Transfer> transfer) {
    auto initiate = [this](auto handler, std::shared_ptr<Transfer> t) {
      {
        std::lock_guard lock(t->mutex);
        t->context = kavro::detail::keep_context(asio::get_associated_executor(handler));
        t->handler = kavro::detail::PendingHandler<HttpOutcome>(std::move(handler));
        if (auto slot = t->handler.slot(); slot.is_connected()) {
          slot.assign([this, weak = std::weak_ptr(t)](asio::cancellation_type) {
            if (auto tr = weak.lock()) {
              tr->complete(std::unexpected(plain_error(HttpError::Category::Other, "request cancelled")));
              remove(tr);
            }
          });
        }
      }
      add(std::move(t));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpOutcome)>(
        initiate, asio::use_awaitable, std::move(transfer));
  }
};

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {
  if (auto parts = parse_url(config_.base_url)) base_host_ = parts->host;
  engine_ = std::make_shared<Engine>(config_.max_idle_connections);
}

HttpClient::~HttpClient() { engine_->stop(); }

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  global_init();
  if (!config.base_url.empty() && !parse_url(config.base_url)) return fail("invalid base URL: " + config.base_url);
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  if (!client->engine_->multi) return fail("could not set up the HTTP client");
  client->engine_->start();
  return client;
}

Task<Result<std::string>> HttpClient::resolve_entry(const std::string& host, int port) {
  using namespace std::chrono;
  Result<std::vector<asio::ip::address>> answer;
  if (config_.connect_timeout.count() > 0) {
    auto r = co_await with_timeout(config_.resolver->resolve(host), config_.connect_timeout);
    if (!r) co_return fail("timed out");
    answer = std::move(*r);
  } else {
    answer = co_await config_.resolver->resolve(host);
  }
  if (!answer) co_return fail(answer.error());
  if (answer->empty()) co_return fail("no address");
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < answer->size(); ++i) {
    const auto& a = (*answer)[i];
    if (i) entry += ",";
    entry += a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  }
  co_return entry;
}
Task<HttpOutcome> HttpClient::send(HttpRequest request) {
  using namespace std::chrono;
  auto self = shared_from_this();
  const auto start = steady_clock::now();
  auto parts = parse_url(request.url);
  if (!parts) co_return std::unexpected(plain_error(HttpError::Category::Other, "invalid URL"));
  const std::string key = parts->host + ":" + std::to_string(parts->port);

  // The hook is asked unless an idle connection is probably there to reuse;
  // should curl need a new one all the same, it takes the last answer.
  std::string resolve;
  const auto idle = config_.idle_keep.count() > 0 ? duration_cast<steady_clock::duration>(config_.idle_keep)
                                                  : duration_cast<steady_clock::duration>(seconds(60));
  auto& engine = *engine_;
  // Decided here and handed to curl as it is, so that curl follows the
  // same choice: a proxy that looks names up itself gets the host name,
  // and the hook is not asked.
  const auto proxy = config_.use_env_proxy ? env_proxy(parts->host) : std::nullopt;
  if (config_.resolver && !is_ip_literal(parts->host) && !(proxy && proxy->resolves_names)) {
    bool reuse = false;
    {
      std::lock_guard lock(engine.kept_mutex);
      auto it = engine.kept.find(key);
      reuse = it != engine.kept.end() && steady_clock::now() - it->second < idle - seconds(5);
    }
    if (!reuse) {
      auto entry = co_await resolve_entry(parts->host, parts->port);
      if (!entry) {
        HttpError e;
        e.category = HttpError::Category::Request;
        e.connect_phase = true;
        e.timed_out = entry.error() == "timed out";
        e.text = "Couldn't resolve host name";
        e.causes.push_back(entry.error());
        co_return std::unexpected(std::move(e));
      }
      resolve = std::move(*entry);
    }
  }

  auto t = std::make_shared<Transfer>();
  t->max_body = config_.max_body_bytes;
  t->follows_redirects = config_.max_redirects > 0;
  t->easy = curl_easy_init();
  if (!t->easy) co_return std::unexpected(plain_error(HttpError::Category::Other, "could not start the request"));
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect would carry the request's body (a password, say) to wherever
  // the Location points: only a client that asks for it follows one.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->follows_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, config_.max_redirects);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  // The one trust: no file, no folder, no system default, only these roots.
  std::string_view roots = config_.root_certificates.empty() ? builtin_root_certificates()
                                                             : std::string_view(config_.root_certificates);
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // the host was checked above
  // A proxy's answer to CONNECT is not the service's reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (config_.idle_keep.count() > 0)
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(config_.idle_keep.count()));
  if (!config_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config_.user_agent.c_str());

  const auto spent = duration_cast<milliseconds>(steady_clock::now() - start);
  if (config_.total_timeout.count() > 0) {
    auto left = config_.total_timeout - spent;
    if (left.count() <= 0) {
      HttpError err = plain_error(HttpError::Category::Request, "Timeout was reached");
      err.timed_out = true;
      err.connect_phase = true;
      co_return std::unexpected(std::move(err));
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (config_.connect_timeout.count() > 0) {
    auto left = std::max(config_.connect_timeout - spent, milliseconds(1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (!resolve.empty()) {
    t->resolve_list = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
  }

  for (const auto& h : request.headers)
    t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      static const std::string no_body;
      const std::string& b = request.body ? *request.body : no_body;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }
  }
  if (request.body)
    t->header_list = curl_slist_append(t->header_list, ("Content-Type: " + request.content_type).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  // Handed over, not kept here: the transfer keeps the awaiting task's
  // context alive, and must not be kept alive by the task in turn.
  HttpOutcome outcome = co_await engine_->run(std::move(t));

  {
    std::lock_guard lock(engine.kept_mutex);
    bool kept_open = outcome && outcome->body &&
                     outcome->header("Connection").value_or("").find("close") == std::string::npos;
    if (kept_open) engine.kept[key] = steady_clock::now();
    else engine.kept.erase(key);
  }
  co_return outcome;
}

}  // namespace kavro
