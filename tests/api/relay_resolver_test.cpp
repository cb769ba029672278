#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "api/resolve/relay_resolver.h"
#include "helpers/fake_service/fake_relay.h"
#include "helpers/api_support.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using Mode = FakeRelay::Mode;
using Addrs = std::vector<asio::ip::address>;

// Relays on 127.0.0.2, .3, ... sharing one port, as real relays share 53;
// each one's shape is how it answers and with which addresses.
class Relays {
 public:
  explicit Relays(std::vector<std::pair<Mode, std::vector<std::array<std::uint8_t, 4>>>> shapes) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      std::string address = "127.0.0." + std::to_string(i + 2);
      relays_.push_back(std::make_unique<FakeRelay>(address, port_, shapes[i].first, shapes[i].second));
      if (port_ == 0) port_ = relays_.back()->port();
    }
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> addresses() const {
    std::vector<std::string> out;
    for (auto& r : relays_) out.push_back(r->address());
    return out;
  }
  std::size_t connections() const {
    std::size_t n = 0;
    for (auto& r : relays_) n += r->connections();
    return n;
  }

 private:
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<FakeRelay>> relays_;
};

RelayResolverOptions options_for(const Relays& relays, std::function<Result<Addrs>(const std::string&)> system) {
  RelayResolverOptions o;
  auto list = relays.addresses();
  o.relays = [list] { return list; };
  o.relay_port = relays.port();
  o.system_limit = 300ms;
  o.relay_limit = 800ms;
  o.system_lookup = std::move(system);
  return o;
}

Result<Addrs> no_name(const std::string&) { return fail("Name or service not known"); }

std::vector<std::string> texts(const Addrs& list) {
  std::vector<std::string> out;
  for (auto& a : list) out.push_back(a.to_string());
  return out;
}

TEST(RelayResolver, WorkingSystemResolverNeverAsksTheRelays) {
  LogCapture logs;
  Relays relays({{Mode::WrongId, {{198, 51, 100, 1}}}});
  std::atomic<bool> system_works{true};
  RelayResolver resolver(options_for(relays, [&](const std::string&) -> Result<Addrs> {
    if (system_works) return Addrs{asio::ip::make_address("192.0.2.10"), asio::ip::make_address("2001:db8::1")};
    return fail("Temporary failure in name resolution");
  }));
  auto out = run(resolver.resolve("service.test"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(texts(*out), (std::vector<std::string>{"192.0.2.10", "2001:db8::1"}));
  EXPECT_EQ(relays.connections(), 0u);
  // That answer is now the last good one.
  system_works = false;
  auto again = run(resolver.resolve("service.test"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(texts(*again), (std::vector<std::string>{"192.0.2.10", "2001:db8::1"}));
  EXPECT_EQ(relays.connections(), 1u);
  EXPECT_EQ(
      logs.matching(
              "dns: service.test from the last good answer (system resolver: Temporary failure in name resolution)")
          .size(),
      1u);
}

TEST(RelayResolver, SystemFailureGoesToTheRelays) {
  LogCapture logs;
  Relays relays({{Mode::Stall, {}}, {Mode::Answer, {{198, 51, 100, 7}, {198, 51, 100, 8}}}});
  auto options = options_for(relays, no_name);
  options.relay_limit = 60s;
  RelayResolver resolver(options);
  auto start = std::chrono::steady_clock::now();
  auto out = run(resolver.resolve("service.test"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(texts(*out), (std::vector<std::string>{"198.51.100.7", "198.51.100.8"}));
  // The first answer wins; the stalled relay is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  auto lines = logs.matching(
      "dns: service.test resolved through the relays (system resolver: Name or service not known)");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO][desktop_lib::api::resolve]"), std::string::npos);
  // The stalled relay's exchange was cut short, which is no failure of it.
  EXPECT_TRUE(logs.matching("over tcp").empty());
}

TEST(RelayResolver, RelayAnswersThatDoNotCount) {
  struct Case {
    const char* name;
    Mode mode;
    std::vector<std::array<std::uint8_t, 4>> answers;
    std::optional<std::vector<std::string>> expected;
    std::string debug_line;  // after "dns: 127.0.0.2 over tcp: "
  };
  const Case cases[] = {
      {"two records",
       Mode::Answer,
       {{192, 0, 2, 1}, {192, 0, 2, 2}},
       std::vector<std::string>{"192.0.2.1", "192.0.2.2"},
       ""},
      {"wrong id", Mode::WrongId, {{192, 0, 2, 1}}, std::nullopt, ""},
      {"only 10.10.34.x", Mode::Answer, {{10, 10, 34, 5}}, std::nullopt, ""},
      {"mixed", Mode::Answer, {{10, 10, 34, 5}, {192, 0, 2, 3}}, std::vector<std::string>{"192.0.2.3"}, ""},
      {"no records", Mode::Answer, {}, std::nullopt, ""},
      {"stall", Mode::Stall, {}, std::nullopt, "timed out"},
      {"early close", Mode::CloseAfterLength, {{192, 0, 2, 1}}, std::nullopt, "early eof"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    Relays relays({{c.mode, c.answers}});
    auto out = run(resolve_via_relays("service.test", relays.addresses(), relays.port(), 800ms));
    if (!c.expected) {
      EXPECT_FALSE(out.has_value()) << c.name;
    } else {
      ASSERT_TRUE(out.has_value()) << c.name;
      std::vector<std::string> got;
      for (auto& a : *out) got.push_back(a.to_string());
      EXPECT_EQ(got, *c.expected) << c.name;
    }
    if (!c.debug_line.empty()) {
      auto lines = logs.matching("dns: 127.0.0.2 over tcp: " + c.debug_line);
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find("[DEBUG]"), std::string::npos);
    }
  }
}

TEST(RelayResolver, RefusedRelayIsPassedOver) {
  LogCapture logs;
  Relays relays({{Mode::Answer, {{192, 0, 2, 9}}}});
  // 127.0.0.9 has nobody listening on that port.
  const std::string refusal = "dns: 127.0.0.9 over tcp: Connection refused (os error 111)";
  auto out = run(resolve_via_relays("service.test", {"127.0.0.9", relays.addresses()[0]}, relays.port(), 300ms));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->at(0).to_string(), "192.0.2.9");
  // The relays are asked together: when the answer comes first, the refused
  // one is cut short before it has logged anything.
  const auto first = logs.matching(refusal).size();
  EXPECT_LE(first, 1u);
  auto refused = run(resolve_via_relays("service.test", {"127.0.0.9"}, relays.port(), 300ms));
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(logs.matching(refusal).size(), first + 1);
}

TEST(RelayResolver, NamesThatCannotBeAskedSkipTheRelays) {
  Relays relays({{Mode::Answer, {{192, 0, 2, 1}}}});
  auto out = run(resolve_via_relays("bad..name", relays.addresses(), relays.port(), 300ms));
  EXPECT_FALSE(out.has_value());
  out = run(resolve_via_relays(std::string(64, 'a') + ".test", relays.addresses(), relays.port(), 300ms));
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(relays.connections(), 0u);
}

TEST(RelayResolver, LastGoodAnswerAndFinalFailure) {
  LogCapture logs;
  Relays answering({{Mode::Answer, {{192, 0, 2, 44}}}});
  std::atomic<bool> relays_up{true};
  auto list = answering.addresses();
  RelayResolverOptions o = options_for(answering, no_name);
  o.relays = [&relays_up, list] { return relays_up ? list : std::vector<std::string>{"127.0.0.9"}; };
  RelayResolver resolver(o);
  ASSERT_TRUE(run(resolver.resolve("service.test")).has_value());

  relays_up = false;
  auto again = run(resolver.resolve("service.test"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(texts(*again), std::vector<std::string>{"192.0.2.44"});
  EXPECT_EQ(logs.matching("dns: service.test from the last good answer (system resolver: Name or service not known)")
                .size(),
            1u);

  auto never = run(resolver.resolve("other.test"));
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error(), "failed to look up other.test: Name or service not known");
  EXPECT_TRUE(logs.matching("other.test").empty());
}

TEST(RelayResolver, AnswersAreKeptPerHostAndLiteralsAreNotLookedUp) {
  Relays relays({{Mode::Stall, {}}});
  std::atomic<int> lookups{0};
  RelayResolver resolver(options_for(relays, [&](const std::string& host) -> Result<Addrs> {
    ++lookups;
    if (host == "a.test") return Addrs{asio::ip::make_address("192.0.2.1")};
    return fail("Name or service not known");
  }));
  EXPECT_TRUE(run(resolver.resolve("a.test")).has_value());
  auto b = run(resolver.resolve("b.test"));
  EXPECT_FALSE(b.has_value());
  auto literal = run(resolver.resolve("203.0.113.5"));
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(texts(*literal), std::vector<std::string>{"203.0.113.5"});
  EXPECT_EQ(lookups.load(), 2);
}

// A system lookup slower than its limit counts as "timed out", even when
// it would have answered later; it runs on the resolver's own pool, so a
// lookup that hangs holds none of the runtime's blocking threads.
TEST(RelayResolver, SlowSystemLookupTimesOutOnItsOwnPool) {
  LogCapture logs;
  Relays relays({{Mode::Answer, {{192, 0, 2, 77}}}});
  // The hanging lookup outlives the test; what it waits on is shared.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto blocked = [gate](const std::string&) -> Result<Addrs> {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
    return Addrs{asio::ip::make_address("192.0.2.1")};
  };
  RelayResolver resolver(options_for(relays, blocked));
  // A runtime whose blocking pool has one thread.  It lives to the end of
  // the program: a pool job may still be finishing when the test ends.
  static Runtime& small = *new Runtime(Runtime::Options{2, 1});
  auto start = std::chrono::steady_clock::now();
  auto out = small.block_on(resolver.resolve("service.test"));
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(texts(**out), std::vector<std::string>{"192.0.2.77"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(logs.matching("(system resolver: timed out)").size(), 1u);
  // The runtime's only blocking thread is free while the lookup hangs.
  auto job = small.block_on(run_blocking(small.blocking(), [] { return 5; }));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(**job, 5);
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
}

// A system lookup that waited in the resolver's pool behind one that hangs
// is not run once the resolution has given up on it.
TEST(RelayResolver, AbandonedSystemLookupsAreNotRunLater) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> asked;
  };
  auto gate = std::make_shared<Gate>();
  auto lookup = [gate](const std::string& host) -> Result<Addrs> {
    std::unique_lock lock(gate->m);
    gate->asked.push_back(host);
    if (host == "hangs.test") gate->cv.wait(lock, [&] { return gate->open; });
    return Addrs{asio::ip::make_address("192.0.2.1")};
  };
  RelayResolverOptions o;
  o.relays = [] { return std::vector<std::string>{}; };
  o.system_limit = 200ms;
  o.system_lookup = lookup;
  o.lookup_pool = std::make_shared<BlockingPool>("resolve-test", 1);
  RelayResolver resolver(o);
  EXPECT_FALSE(run(resolver.resolve("hangs.test")).has_value());
  EXPECT_FALSE(run(resolver.resolve("queued.test")).has_value());  // behind it, given up
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  // The pool takes its jobs in order: once this one ran, the one before it
  // would have run too.
  auto later = run(resolver.resolve("later.test"));
  ASSERT_TRUE(later.has_value()) << later.error();
  std::lock_guard lock(gate->m);
  EXPECT_EQ(gate->asked, (std::vector<std::string>{"hangs.test", "later.test"}));
}

TEST(RelayResolver, DefaultSystemLookup) {
  auto local = system_lookup("localhost");
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_FALSE(local->empty());
}

// The whole road: the system resolver knows nothing of the service's host,
// a relay does, and the HTTPS request reaches the service through it.
TEST(RelayResolver, HttpsRequestResolvedOnlyThroughTheRelays) {
  LogCapture logs;
  auto service = start_fake_service();
  service->on("GET", "/api/client/version", ScriptedReply::json(200, R"({"version":"0.1.27"})"));
  Relays relays({{Mode::WrongId, {{127, 0, 0, 1}}}, {Mode::Answer, {{10, 10, 34, 1}, {127, 0, 0, 1}}}});
  HttpClientConfig config;
  config.resolver = std::make_shared<RelayResolver>(options_for(relays, no_name));
  const std::string base = service->base_url("service.test");
  auto client = test_client(base, config);
  HttpRequest req;
  req.url = base + "/api/client/version";
  auto out = run(client->send(req));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body.value_or(""), R"({"version":"0.1.27"})");
  EXPECT_EQ(logs.matching("dns: service.test resolved through the relays").size(), 1u);
}

}  // namespace
}  // namespace kavro::testing
