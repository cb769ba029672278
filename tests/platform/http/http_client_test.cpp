#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers/http_support.h"
#include "helpers/temp_dir.h"
#include "helpers/wait_until.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTestUserAgent = "kavro-http-test/1";

// A client with the test's user agent and short limits for `base`.
std::shared_ptr<HttpClient> test_client(const std::string& base, HttpClientConfig config = {}) {
  if (config.user_agent.empty()) config.user_agent = kTestUserAgent;
  return short_limits_client(base, std::move(config));
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeService> service = start_fake_service();
};

TEST_F(HttpClientTest, SendsRequestAndReadsReply) {
  auto reply = ScriptedReply::json(201, R"({"ok":true})");
  reply.headers.emplace_back("X-Extra", "yes");
  service->on("POST", "/api/thing", reply);
  auto client = test_client(service->base_url());
  HttpRequest req;
  req.method = "POST";
  req.url = service->base_url() + "/api/thing?x=1";
  req.body = R"({"a":1})";
  req.headers.push_back({"Authorization", "Bearer abc"});
  auto out = run(client->send(req));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 201);
  ASSERT_TRUE(out->body.has_value());
  EXPECT_EQ(*out->body, R"({"ok":true})");
  EXPECT_EQ(out->header("x-extra"), "yes");

  auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/thing?x=1");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(reqs[0].header("user-agent"), kTestUserAgent);
}

TEST_F(HttpClientTest, NoUserAgentWhenNoneIsSet) {
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  HttpClientConfig config;
  config.root_certificates = TestPki::shared().ca_pem;
  config.base_url = service->base_url();
  auto client = *HttpClient::create(config);
  auto out = run(client->send(get(service->base_url() + "/")));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_FALSE(service->requests().at(0).header("user-agent").has_value());
}

TEST_F(HttpClientTest, DeleteWithoutBodyAndGetOfEmptyBody) {
  service->on("DELETE", "/api/dns/ips/1.2.3.4", ScriptedReply::json(200, ""));
  auto client = test_client(service->base_url());
  HttpRequest req;
  req.method = "DELETE";
  req.url = service->base_url() + "/api/dns/ips/1.2.3.4";
  auto out = run(client->send(req));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body.value_or("x"), "");
  EXPECT_EQ(service->requests().at(0).method, "DELETE");
  EXPECT_EQ(service->requests().at(0).body, "");
}

// Trust is the root set given to the client, whatever the environment
// names: the variables that OpenSSL and curl tools read change nothing.
TEST_F(HttpClientTest, OnlyTheGivenRootsAreTrusted) {
  static const TestPki other = TestPki::make("other");
  static const PkiCleanup cleanup{other.dir};
  FakeService foreign({other.cert_file.string(), other.key_file.string()});
  foreign.on("GET", "/", ScriptedReply::json(200, "{}"));
  setenv("SSL_CERT_FILE", other.ca_file.c_str(), 1);
  setenv("CURL_CA_BUNDLE", other.ca_file.c_str(), 1);
  setenv("SSL_CERT_DIR", other.dir.c_str(), 1);

  struct Case {
    const char* name;
    std::string roots;  // empty: the built-in bundle
    FakeService* server;
    bool accepted;
  };
  const Case cases[] = {
      {"test roots, own server", TestPki::shared().ca_pem, service.get(), true},
      {"test roots, foreign server", TestPki::shared().ca_pem, &foreign, false},
      {"built-in roots, test server", "", service.get(), false},
      {"built-in roots, foreign server", "", &foreign, false},
  };
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  for (const auto& c : cases) {
    HttpClientConfig config;
    config.base_url = c.server->base_url();
    config.root_certificates = c.roots;
    auto client = *HttpClient::create(config);
    auto out = run(client->send(get(c.server->base_url() + "/")));
    EXPECT_EQ(out.has_value(), c.accepted) << c.name;
    if (!out) {
      EXPECT_TRUE(out.error().connect_phase) << c.name;
      EXPECT_FALSE(out.error().timed_out) << c.name;
    }
  }
  unsetenv("SSL_CERT_FILE");
  unsetenv("CURL_CA_BUNDLE");
  unsetenv("SSL_CERT_DIR");
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(HttpClientTest, BuiltInRootsAreDebiansBundle) {
  auto roots = builtin_root_certificates();
  EXPECT_GT(roots.size(), 100000u);
  EXPECT_TRUE(roots.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos);
}

// A reply whose status and headers came but whose body broke off or
// stalled is a reply with a failed body, never a complete one.
TEST_F(HttpClientTest, BrokenBodiesAreFailures) {
  auto broken = ScriptedReply::json(200, R"({"client_ip":"1.2.3.4","padding":"xxxxxxxxxxxxxxxxxxxxxxxx"})");
  broken.break_body = true;
  auto stalled = broken;
  stalled.break_body = false;
  stalled.stall_body = true;
  service->on("GET", "/broken", broken);
  service->on("GET", "/stalled", stalled);
  HttpClientConfig config;
  config.total_timeout = 1500ms;
  auto client = test_client(service->base_url(), config);

  auto out = run(client->send(get(service->base_url() + "/broken")));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  ASSERT_FALSE(out->body.has_value());
  EXPECT_EQ(out->body.error().category, HttpError::Category::Body);
  EXPECT_FALSE(out->body.error().timed_out);

  out = run(client->send(get(service->base_url() + "/stalled")));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  ASSERT_FALSE(out->body.has_value());
  EXPECT_EQ(out->body.error().category, HttpError::Category::Body);
  EXPECT_TRUE(out->body.error().timed_out);
}

// A body longer than the client's limit is cut off as a broken body, its
// status kept; one of exactly the limit arrives whole.
TEST_F(HttpClientTest, BodiesOverTheLimitAreBroken) {
  struct Case {
    const char* name;
    int status;
    std::size_t size;
    bool whole;
  };
  const Case cases[] = {
      {"at the limit", 200, 1024, true},
      {"one byte over", 200, 1025, false},
      {"far over", 200, 3u << 20, false},
      {"error status far over", 500, 100000, false},
  };
  HttpClientConfig config;
  config.max_body_bytes = 1024;
  auto client = test_client(service->base_url(), config);
  for (const auto& c : cases) {
    service->on("GET", "/big", ScriptedReply::json(c.status, std::string(c.size, 'x')));
    auto out = run(client->send(get(service->base_url() + "/big")));
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text;
    EXPECT_EQ(out->status, c.status) << c.name;
    ASSERT_EQ(out->body.has_value(), c.whole) << c.name;
    if (c.whole) {
      EXPECT_EQ(out->body->size(), c.size) << c.name;
    } else {
      EXPECT_EQ(out->body.error().category, HttpError::Category::Body) << c.name;
      EXPECT_EQ(out->body.error().text, "Reply body larger than 1 KiB") << c.name;
      EXPECT_TRUE(out->body.error().causes.empty()) << c.name;
      EXPECT_FALSE(out->body.error().timed_out) << c.name;
    }
  }
}

TEST_F(HttpClientTest, FailureKinds) {
  service->on("GET", "/slow", [] {
    auto r = ScriptedReply::json(200, "{}");
    r.delay = 60s;  // far past the limits below, however crowded the machine
    return r;
  }());
  service->on("GET", "/dropped", [] {
    ScriptedReply r;
    r.drop = true;
    return r;
  }());
  // A port with nobody listening.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = probe.local_endpoint().port();
  probe.close();

  auto moved = ScriptedReply::json(302, "");
  moved.headers.emplace_back("Location", "https://127.0.0.1:" + std::to_string(closed_port) + "/");
  service->on("GET", "/moved", moved);

  HttpClientConfig config;
  config.total_timeout = 1500ms;
  config.connect_timeout = 1000ms;
  config.max_redirects = 10;
  auto client = test_client(service->base_url(), config);

  struct Case {
    const char* name;
    std::function<void()> before;
    std::string url;
    HttpError::Category category;
    bool connect_phase;
    bool timed_out;
  };
  std::vector<Case> cases = {
      {"refused", [] {}, "https://127.0.0.1:" + std::to_string(closed_port) + "/", HttpError::Category::Request, true,
       false},
      {"stalled handshake", [&] { service->stall_handshakes(true); }, service->base_url() + "/",
       HttpError::Category::Request, true, true},
      {"slow reply", [&] { service->stall_handshakes(false); }, service->base_url() + "/slow",
       HttpError::Category::Request, false, true},
      {"closed without reply", [] {}, service->base_url() + "/dropped", HttpError::Category::Request, false, false},
      {"redirected to nowhere", [] {}, service->base_url() + "/moved", HttpError::Category::Request, true, false},
  };
  for (auto& c : cases) {
    c.before();
    auto start = std::chrono::steady_clock::now();
    auto out = run(client->send(get(c.url)));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().category, c.category) << c.name;
    EXPECT_EQ(out.error().connect_phase, c.connect_phase) << c.name << ": " << out.error().text;
    EXPECT_EQ(out.error().timed_out, c.timed_out) << c.name << ": " << out.error().text;
    EXPECT_FALSE(out.error().text.empty()) << c.name;
    EXPECT_LT(took, 30s) << c.name << ": the limits did not end it";
  }
}

TEST_F(HttpClientTest, RequestsRunSideBySide) {
  // The replies wait until the service holds all five requests at once,
  // which a client sending one after another never brings about.
  auto held = ScriptedReply::json(200, "{}");
  held.hold = true;
  service->on("GET", "/held", held);
  HttpClientConfig config;  // limits a crowded machine does not reach
  config.total_timeout = 120s;
  config.connect_timeout = 60s;
  auto client = test_client(service->base_url(), config);
  std::atomic<bool> done = false;
  bool all_at_once = false;
  std::thread releaser([&] {
    all_at_once = wait_until([&] { return service->requests().size() == 5; }, 60s);
    // A request that comes after a release is held again: release until
    // the last has its answer.
    while (!done) {
      service->release_held();
      std::this_thread::sleep_for(20ms);
    }
  });
  auto all = run([](std::shared_ptr<HttpClient> c, std::string url) -> Task<int> {
    JoinSet<HttpOutcome> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 5; ++i) set.spawn(c->send(get(url)));
    int ok = 0;
    while (auto r = co_await set.next())
      if (*r && **r && (**r)->status == 200) ++ok;
    co_return ok;
  }(client, service->base_url() + "/held"));
  done = true;
  releaser.join();
  EXPECT_EQ(all, 5);
  EXPECT_TRUE(all_at_once) << "the requests went out one after another";
}

TEST_F(HttpClientTest, CancellingAbandonsTheRequest) {
  // The reply would come a minute later, within the client's own limit:
  // only a dropped transfer ends the call long before that.
  auto slow = ScriptedReply::json(200, "{}");
  slow.delay = 60s;
  service->on("GET", "/slow", slow);
  service->on("GET", "/fast", ScriptedReply::json(200, "{}"));
  HttpClientConfig config;
  config.total_timeout = 120s;
  auto client = test_client(service->base_url(), config);
  auto start = std::chrono::steady_clock::now();
  auto out = run(with_timeout(client->send(get(service->base_url() + "/slow")), 200ms));
  EXPECT_FALSE(out.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The client goes on serving other requests.
  auto next = run(client->send(get(service->base_url() + "/fast")));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
}

// The threads of this process by id.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// How often a thread of this process has gone to sleep and been woken.
long wakes_of(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Whether a thread of this process is blocked waiting on its sockets (the
// kernel shows the call it is blocked in; "running" when it is not).
bool waits_on_sockets(const std::string& id) {
  std::ifstream call("/proc/self/task/" + id + "/syscall");
  long number = -1;
  if (!(call >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// With nothing to transfer the client's thread sleeps until it is given
// work: an idle client costs the machine no wake-ups.
TEST_F(HttpClientTest, AnIdleClientsThreadSleepsUntilThereIsWork) {
  service->on("GET", "/fast", ScriptedReply::json(200, "{}"));
  const auto before = thread_ids();
  auto client = test_client(service->base_url());
  std::vector<std::string> started;
  std::ranges::set_difference(thread_ids(), before, std::back_inserter(started));
  ASSERT_EQ(started.size(), 1u);  // the transfer thread
  const std::string engine = started.front();
  auto first = run(client->send(get(service->base_url() + "/fast")));
  ASSERT_TRUE(first.has_value());

  // The reply reaches the test before the thread has finished its round
  // and gone back to sleep, which counts as one more wake: start counting
  // once it waits.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!waits_on_sockets(engine) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waits_on_sockets(engine)) << "the transfer thread never went back to wait";
  // A window across which no timed poll may fall: a client that looked
  // every second would wake at least twice in it, however busy the machine.
  const long wakes = wakes_of(engine);
  ASSERT_GE(wakes, 0);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(wakes_of(engine), wakes);

  // Woken by the next request all the same.
  auto next = run(client->send(get(service->base_url() + "/fast")));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
}

// A reply that arrives after the runtime of the task awaiting it is gone:
// the completion goes to a context kept alive for it, and the client goes
// on serving.
TEST_F(HttpClientTest, AReplyAfterItsRuntimeIsGoneIsHarmless) {
  auto held = ScriptedReply::json(200, "{}");
  held.hold = true;
  service->on("GET", "/held", held);
  service->on("GET", "/fast", ScriptedReply::json(200, "{}"));
  auto client = test_client(service->base_url());
  {
    Runtime own(Runtime::Options{1, 1});
    own.spawn(client->send(get(service->base_url() + "/held")));
    ASSERT_TRUE(wait_until([&] { return has_request(*service, "GET", "/held"); }));
  }
  service->release_held();
  auto next = run(client->send(get(service->base_url() + "/fast")));
  ASSERT_TRUE(next.has_value()) << next.error().text;
  EXPECT_EQ(next->status, 200);
}

class FixedResolver : public HostResolver {
 public:
  explicit FixedResolver(Result<std::vector<asio::ip::address>> answer) : answer_(std::move(answer)) {}
  Task<Result<std::vector<asio::ip::address>>> resolve(std::string host) override {
    hosts.push_back(host);
    co_return answer_;
  }
  std::vector<std::string> hosts;

 private:
  Result<std::vector<asio::ip::address>> answer_;
};

// libcurl writes the TLS secrets of its connections to the file that
// SSLKEYLOGFILE names.  A client started with it set writes no file.  The
// exchange runs in a fresh run of this program (the disabled test below
// alone), since libcurl reads the variable once, when it starts.
TEST(HttpClientKeyLog, TlsSecretsAreNeverWritten) {
  TempDir dir;
  const auto keys = dir / "keys";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
    // The fresh run runs that one test whatever shard this run is.
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::execl("/proc/self/exe", "kavro_platform_http_tests",
            "--gtest_filter=HttpClientKeyLog.DISABLED_ExchangeInAFreshRun", "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(keys));
}

TEST(HttpClientKeyLog, DISABLED_ExchangeInAFreshRun) {
  auto service = start_fake_service();
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  auto out = run(test_client(service->base_url())->send(get(service->base_url() + "/")));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(std::getenv("SSLKEYLOGFILE"), nullptr);
}

TEST_F(HttpClientTest, HostNamesGoThroughTheHook) {
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  auto hook = std::make_shared<FixedResolver>(std::vector{asio::ip::make_address("127.0.0.1")});
  HttpClientConfig config;
  config.resolver = hook;
  const std::string base = service->base_url("service.test");
  auto client = test_client(base, config);
  EXPECT_EQ(client->base_host(), "service.test");
  auto out = run(client->send(get(base + "/")));
  ASSERT_TRUE(out.has_value()) << out.error().text << " "
                               << (out.error().causes.empty() ? "" : out.error().causes[0]);
  EXPECT_EQ(out->status, 200);
  ASSERT_EQ(hook->hosts.size(), 1u);
  EXPECT_EQ(hook->hosts[0], "service.test");
  // The kept connection is reused without asking again.
  out = run(client->send(get(base + "/")));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hook->hosts.size(), 1u);
  EXPECT_EQ(service->connections(), 1u);

  // Address literals are not looked up.
  out = run(client->send(get(service->base_url() + "/")));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hook->hosts.size(), 1u);
}

TEST_F(HttpClientTest, AFailedLookupIsAConnectFailure) {
  auto hook = std::make_shared<FixedResolver>(fail("failed to look up service.test: timed out"));
  HttpClientConfig config;
  config.resolver = hook;
  const std::string base = service->base_url("service.test");
  auto client = test_client(base, config);
  auto out = run(client->send(get(base + "/")));
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().connect_phase);
  ASSERT_EQ(out.error().causes.size(), 1u);
  EXPECT_EQ(out.error().causes[0], "failed to look up service.test: timed out");
  EXPECT_EQ(service->connections(), 0u);
}

// Sets proxy variables of the environment for its lifetime, with every
// other proxy variable unset.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    clear();
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnv() { clear(); }
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;

 private:
  static void clear() {
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "http_proxy"})
      unsetenv(name);
  }
};

// A stand-in for an HTTP proxy: it takes CONNECT requests, keeps the
// targets asked for, and tunnels each to the fake service, whatever the
// name (it looks no name up).  What counts is the tunnels asked for, not
// the connections: on a crowded machine a request now and then leaves a
// second connection to the proxy that asks for nothing, and the stand-in
// may accept that one only while a later request runs.
class ProxyStandIn {
 public:
  explicit ProxyStandIn(std::uint16_t service_port) : service_port_(service_port) {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ProxyStandIn() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::size_t tunnels() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  using Socket = std::shared_ptr<asio::ip::tcp::socket>;

  Task<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<asio::ip::tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      asio::co_spawn(io_, tunnel(socket), asio::detached);
    }
  }

  Task<void> tunnel(Socket client) {
    std::string head;
    co_await asio::async_read_until(*client, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
    if (!head.starts_with("CONNECT ")) co_return;
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(head.substr(8, head.find(' ', 8) - 8));
    }
    auto service = std::make_shared<asio::ip::tcp::socket>(io_);
    co_await service->async_connect({asio::ip::make_address("127.0.0.1"), service_port_}, asio::use_awaitable);
    co_await asio::async_write(*client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
                               asio::use_awaitable);
    asio::co_spawn(io_, pump(client, service), asio::detached);
    asio::co_spawn(io_, pump(service, client), asio::detached);
  }

  static Task<void> pump(Socket from, Socket to) {
    char buffer[16384];
    std::error_code ec;
    for (;;) {
      auto n = co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(buffer, n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    to->close(ec);
    from->close(ec);
  }

  std::uint16_t service_port_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

// With a proxy in force for the host the proxy looks the name up: the hook
// is not asked (and the relays with it).  A proxy that wants an address
// (socks4, socks5), a host that no_proxy names, or a proxy of another
// scheme only, leave the lookup to the hook.
TEST_F(HttpClientTest, ProxyInForceLooksTheNameUp) {
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  ProxyStandIn proxy(service->port());
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string closed = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();
  const std::string base = service->base_url("service.test");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool via_proxy;
    bool hook_asked;
    bool ok;
  };
  const Case cases[] = {
      {"https_proxy", {{"https_proxy", proxy.url()}}, true, false, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true, false, true},
      {"all_proxy", {{"all_proxy", proxy.url()}}, true, false, true},
      {"proxy without a scheme", {{"https_proxy", proxy.url().substr(7)}}, true, false, true},
      {"no_proxy names another host",
       {{"https_proxy", proxy.url()}, {"no_proxy", "other.test, xservice.test"}},
       true,
       false,
       true},
      {"no_proxy names the host",
       {{"https_proxy", proxy.url()}, {"no_proxy", "other.test,service.test"}},
       false,
       true,
       true},
      {"NO_PROXY names its domain", {{"https_proxy", proxy.url()}, {"NO_PROXY", ".test"}}, false, true, true},
      {"no_proxy is a star", {{"all_proxy", proxy.url()}, {"no_proxy", "*"}}, false, true, true},
      {"an http_proxy only", {{"http_proxy", proxy.url()}}, false, true, true},
      {"empty https_proxy", {{"https_proxy", ""}}, false, true, true},
      {"socks5 wants an address", {{"https_proxy", "socks5://" + closed}}, false, true, false},
      {"socks5h looks the name up", {{"https_proxy", "socks5h://" + closed}}, false, false, false},
  };
  for (const auto& c : cases) {
    ProxyEnv env(c.env);
    auto hook = std::make_shared<FixedResolver>(std::vector{asio::ip::make_address("127.0.0.1")});
    HttpClientConfig config;
    config.resolver = hook;
    auto client = test_client(base, config);
    const auto before = proxy.tunnels();
    auto out = run(client->send(get(base + "/")));
    EXPECT_EQ(out.has_value(), c.ok) << c.name;
    EXPECT_EQ(proxy.tunnels() - before, c.via_proxy ? 1u : 0u) << c.name;
    EXPECT_EQ(hook->hosts.size(), c.hook_asked ? 1u : 0u) << c.name;
    if (c.via_proxy) {
      EXPECT_EQ(proxy.targets().back(), "service.test:" + std::to_string(service->port())) << c.name;
    }
  }
}

// The public-IP client ignores the environment's proxies; the service
// client follows them.
TEST_F(HttpClientTest, ProxyRules) {
  service->on("GET", "/", ScriptedReply::json(200, "{}"));
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  HttpClientConfig direct;
  direct.use_env_proxy = false;
  auto out = run(test_client(service->base_url(), direct)->send(get(service->base_url() + "/")));
  EXPECT_TRUE(out.has_value());
  auto proxied = run(test_client(service->base_url())->send(get(service->base_url() + "/")));
  EXPECT_FALSE(proxied.has_value());
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("no_proxy");
  EXPECT_EQ(service->requests().size(), 1u);
}

}  // namespace
}  // namespace kavro::testing
