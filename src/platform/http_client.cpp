/*
 * Carries HTTPS requests through libcurl on one background thread. `send` parses the URL, asks the
 * caller's resolver for addresses unless a connection to that host:port was left open recently,
 * builds an easy handle held to HTTPS with the configured roots and time-outs, and hands it to the
 * Engine through `run`. The Engine's loop moves queued Transfers into one multi handle, drives
 * them, and completes each awaiting handler with `Transfer::outcome` once curl reports it done.
 * Cancelling completes the handler at once and queues the transfer for removal. After each reply,
 * `send` records in the engine's shared `kept` map whether the connection stayed open.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <strings.h>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kavro {

namespace detail {
std::string_view http_root_bundle();  // generated at build time
}

std::string_view builtin_root_certificates() { return detail::http_root_bundle(); }

// Returns the value of the first header whose name matches in any ASCII case, comparing lengths
// first: "content-type" finds "Content-Type"; nullopt when no header matches.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
             // values, which it does not accept.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& h : headers)
    if (same(h.name, name)) return h.value;
  return std::nullopt;
}

namespace {

// curl_global_init must run before any curl handle is made; call_once lets several create calls
// race without running it twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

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
    // curl_free does nothing on null, so both are freed even when a get failed.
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

// Codes that only the connection's set-up gives.
bool connect_code(CURLcode code) {
  // A code listed here sets connect_phase in outcome whatever the timing data says.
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
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

// Codes of a request that never got onto the wire for reasons of its own.
bool other_code(CURLcode code) {
  // A code listed here makes the error Category::Other, and connect_phase stays false.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
      return true;
    default:
      return false;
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
  // curl writes its detailed message here; zero-filled, so trim yields an empty string when curl
  // wrote nothing.
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  std::vector<HttpHeader> headers;
  // Code of the latest status line seen; 0 when it could not be read.
  int status_line = 0;
  // Set only by the blank line closing a final (>= 200) reply's headers; outcome uses it to tell a
  // broken body from a failure before the reply.
  bool headers_done = false;

  std::mutex mutex;
  // Guarded by `mutex` because the engine thread and the cancellation slot may both try to
  // complete it.
  kavro::detail::PendingHandler<HttpOutcome> handler;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  // Swaps the handler out under the lock, so only the first caller, finish or cancel, receives it;
  // a later caller finds it already taken.
  void complete(HttpOutcome outcome) {
    kavro::detail::PendingHandler<HttpOutcome> h;
    {
      std::lock_guard lock(mutex);
      std::swap(h, handler);
    }
    h.complete(std::move(outcome));
  }

  // Returning the full size tells curl every byte was taken; any other count would abort the
  // transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->body.append(data, size * count);
    return size * count;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or an interim 1xx) starts afresh.
      t->headers.clear();
      t->headers_done = false;
      // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives 204;
      // non-digits give 0.
      auto sp = line.find(' ');
      t->status_line = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (trim(line).empty()) {
      // For an interim 1xx block headers_done stays false, and the next "HTTP/" line starts over.
      if (t->status_line >= 200) t->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return size * count;
  }

  // Moves headers and body out, so it is called once per transfer. On success it returns the whole
  // reply; on failure the error carries curl's text plus errbuf's detail when that differs.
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
    // ETIMEDOUT from the OS also counts, as when a TCP time-out is reported under another curl
    // code.
    e.timed_out = code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
    e.text = curl_easy_strerror(code);
    std::string detail = trim(errbuf);
    if (!detail.empty() && detail != e.text) e.causes.push_back(detail);
    // A 3xx with Location means curl was following it and the next hop failed, so this is not a
    // broken body of the 3xx.
    bool followed = false;  // a redirect's headers, and the next hop failed
    if (status >= 300 && status < 400)
      for (const auto& h : headers)
        if (h.name.size() == 8 && strncasecmp(h.name.c_str(), "location", 8) == 0) followed = true;
    // Only a final reply whose headers fully arrived becomes a response with the error as its
    // body.
    if (headers_done && status >= 200 && !followed) {
      // The status and headers came, the body broke off.
      e.category = HttpError::Category::Body;
      HttpResponse r;
      r.status = static_cast<int>(status);
      r.headers = std::move(headers);
      r.body = std::unexpected(std::move(e));
      return r;
    }
    // A pretransfer time of 0 means curl never got to sending the request, so even a code outside
    // connect_code counts as connect phase.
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

// The transfer thread: one curl multi handle, fed through a queue.
struct HttpClient::Engine {
  // Apart from curl_multi_wakeup in add, remove and the destructor, used only by the loop thread
  // and, after join, by the destructor.
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  bool stopping = false;
  // Filled by any thread under `mutex`; `running` is touched by the loop thread and, after join,
  // the destructor, and keeps each Transfer alive while curl holds its easy handle.
  std::vector<std::shared_ptr<Transfer>> to_add;
  std::vector<std::shared_ptr<Transfer>> to_remove;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  // Last time a transfer to "host:port" ended with its connection kept open.
  std::mutex kept_mutex;
  // Written by send after each reply, read before the next to decide whether the resolver hook can
  // be skipped.
  std::map<std::string, std::chrono::steady_clock::time_point> kept;

  // A positive max_idle caps curl's connection cache; the thread starts last so loop sees the
  // multi handle already made.
  explicit Engine(long max_idle) {
    multi = curl_multi_init();
    if (max_idle > 0) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_idle);
    thread = std::thread([this] { loop(); });
  }

  // stopping is set under the lock and the wakeup ends the poll; after join, running and to_add
  // are completed with "client closed" so no awaiting task is left hanging.
  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->complete(std::unexpected(plain_error(HttpError::Category::Other, "client closed")));
    }
    for (auto& t : to_add)
      t->complete(std::unexpected(plain_error(HttpError::Category::Other, "client closed")));
    running.clear();
    to_add.clear();
    to_remove.clear();
    curl_multi_cleanup(multi);
  }

  // Once stopping is set, the transfer is completed at once rather than queued, since the
  // destructor has drained or is about to drain to_add.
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

  // Each round swaps the queues out under the lock so curl runs without it; adds go before
  // removes, so a transfer cancelled right after queuing is added and removed in the same round.
  // Then it performs, reaps finished transfers and polls up to 1000 ms or until woken.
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
        // Only a transfer still running is detached; one that already finished was removed when it
        // completed.
        if (running.erase(t->easy) > 0) curl_multi_remove_handle(multi, t->easy);
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        // A finish for a handle no longer in running is ignored.
        if (it == running.end()) continue;
        auto t = it->second;
        running.erase(it);
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, t->easy);
        t->complete(t->outcome(code));
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // initiate stores the handler before add, so the engine cannot complete a transfer that has no
  // handler yet. The cancellation slot holds only a weak reference: on cancel it completes with
  // "request cancelled" and queues removal, and the engine's later finish finds the handler taken.
  Task<HttpOutcome> run(std::shared_ptr<Transfer> transfer) {
    auto initiate = [this](auto handler, std::shared_ptr<Transfer> t) {
      {
        std::lock_guard lock(t->mutex);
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
      // Called after the lock is released: add may complete at once, and complete locks t->mutex
      // itself.
      add(std::move(t));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpOutcome)>(
        initiate, asio::use_awaitable, std::move(transfer));
  }
};

// base_host_ stays empty when there is no base URL or it does not parse.
HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {
  if (auto parts = parse_url(config_.base_url)) base_host_ = parts->host;
  engine_ = std::make_unique<Engine>(config_.max_idle_connections);
}

HttpClient::~HttpClient() = default;

// The only way to build a client, since the constructor is private; the shared_ptr is what send's
// shared_from_this needs.
Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  global_init();
  if (!config.base_url.empty() && !parse_url(config.base_url))
    return fail("invalid base URL: " + config.base_url);
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  if (!client->engine_->multi) return fail("could not set up the HTTP client");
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
  // Keeps the client, and with it the engine, alive across the suspensions below.
  auto self = shared_from_this();
  const auto start = steady_clock::now();
  auto parts = parse_url(request.url);
  if (!parts) co_return std::unexpected(plain_error(HttpError::Category::Other, "invalid URL"));
  const std::string key = parts->host + ":" + std::to_string(parts->port);

  // The hook is asked unless an idle connection is probably there to reuse;
  // should curl need a new one all the same, it takes the last answer.
  std::string resolve;
  // The idle window is idle_keep or 60 s; reuse is assumed only within it less 5 s: with idle_keep
  // 30 s, a reply 20 s ago counts, 26 s ago does not.
  const auto idle = config_.idle_keep.count() > 0 ? duration_cast<steady_clock::duration>(config_.idle_keep)
                                                  : duration_cast<steady_clock::duration>(seconds(60));
  auto& engine = *engine_;
  if (config_.resolver && !is_ip_literal(parts->host)) {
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
  t->easy = curl_easy_init();
  if (!t->easy) co_return std::unexpected(plain_error(HttpError::Category::Other, "could not start the request"));
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals, since transfers run on a thread that is not the main one.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Only HTTPS, for the first request and every redirect target; at most 10 redirects.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  // The one trust: no file, no folder, no system default, only these roots.
  std::string_view roots =
      config_.root_certificates.empty() ? builtin_root_certificates() : std::string_view(config_.root_certificates);
  // CURL_BLOB_COPY makes curl copy the roots, so neither the local blob nor the string need
  // outlive this call.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  // Clearing the file and folder settings drops curl's default locations, leaving the blob as the
  // only trust, for the proxy too.
  curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

  // An empty proxy string turns off proxies, the environment's included.
  if (!config_.use_env_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  // A proxy's answer to CONNECT is not the service's reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Caps connection reuse at the same age as the idle window used above.
  if (config_.idle_keep.count() > 0) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(config_.idle_keep.count()));
  if (!config_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config_.user_agent.c_str());

  // Time spent resolving counts against both time-outs: a total of 5000 ms after a 1200 ms lookup
  // leaves curl 3800 ms; with nothing left it fails as a connect-phase time-out without starting.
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
    // Floored at 1 ms because curl reads 0 as its default.
    auto left = std::max(config_.connect_timeout - spent, milliseconds(1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
  }
  // The list lives in the Transfer because curl reads it during the transfer; the destructor frees
  // it.
  if (!resolve.empty()) {
    t->resolve_list = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
  }

  for (const auto& h : request.headers)
    t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
  // An empty Expect header stops curl sending "Expect: 100-continue" before a body.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST without a body sends an empty one; other methods send a body only when given. The
    // size is set before COPYPOSTFIELDS so the copy takes that length.
    if (request.body || request.method == "POST") {
      const std::string& b = request.body ? *request.body : std::string();
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }
  }
  if (request.body)
    t->header_list = curl_slist_append(t->header_list, ("Content-Type: " + request.content_type).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  HttpOutcome outcome = co_await engine_->run(t);

  {
    std::lock_guard lock(engine.kept_mutex);
    // Counted as kept open only when a reply arrived with its whole body and no "close" in
    // Connection; otherwise the key is dropped so the next request asks the resolver.
    bool kept_open = outcome && outcome->body &&
                     outcome->header("Connection").value_or("").find("close") == std::string::npos;
    if (kept_open) engine.kept[key] = steady_clock::now();
    else engine.kept.erase(key);
  }
  co_return outcome;
}

}  // namespace kavro
