/*
 * Resolves a host name for the service client in stages: a literal address is taken as it stands;
 * otherwise the system lookup runs on a pool of its own under a time limit, then every relay is
 * asked at once with a DNS query over TCP and the first non-empty answer wins; failing both, the
 * last good answer for the name is used. Each success is stored per host in a mutex-guarded map.
 * An abandon flag shared by the waiting coroutine and the pool job keeps a queued lookup from
 * running once nobody waits for it.
 */
#include "api/resolve/relay_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/dns_wire_format.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "platform/base/utf8_text.h"
#include "platform/base/os_error.h"
#include "state/relay_list.h"

namespace kavro {

namespace {

// exchange reads exact byte counts, so an eof means the relay closed before a whole reply arrived;
// system errors get the OS wording, others the library's message.
std::string io_error_text(const std::error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  if (ec.category() == asio::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// The query id: the low 16 bits of the nanoseconds within this second;
// none before 1970.
std::optional<std::uint16_t> query_id() {
  // Example: a moment 70 µs into its second gives 70000 ns, whose low 16 bits are 70000 & 0xffff =
  // 4464. With a clock before 1970, resolve_via_relays skips the relays.
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<std::uint16_t>(nanos & 0xffff);
}

using V4List = std::vector<asio::ip::address_v4>;

// One system lookup on the resolver's pool.  A lookup whose resolution
// has given up on it (time-out, or the request dropped) before a thread
// took it is not run at all: behind a lookup that hangs it would
// otherwise wait in the queue and run long after anyone wanted it.
struct SystemLookupJob {
  std::function<Result<std::vector<asio::ip::address>>(const std::string&)> lookup;
  std::string host;
  std::shared_ptr<const std::atomic<bool>> abandoned;
  Result<std::vector<asio::ip::address>> operator()() const {
    // A job already abandoned returns a failure without calling lookup, so it gives its pool
    // thread back at once.
    if (abandoned->load()) return fail("abandoned");
    return lookup(host);
  }
};

// Marks the lookup abandoned when the resolution stops waiting for it, in
// whatever way (answer, time-out, or the task destroyed).
struct AbandonOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  // Runs however the coroutine frame ends, including its destruction on cancellation, where the
  // store right after the wait is never reached.
  ~AbandonOnExit() { flag->store(true); }
};

Task<Result<V4List>> exchange(std::string relay, std::shared_ptr<const std::vector<std::uint8_t>> query,
                              std::uint16_t port) {
  std::error_code ec;
  auto address = asio::ip::make_address_v4(relay, ec);
  if (ec) co_return fail(io_error_text(ec));
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({address, port}, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(io_error_text(ec));
  socket.set_option(asio::ip::tcp::no_delay(true), ec);  // not needed to work

  std::vector<std::uint8_t> out;
  out.reserve(query->size() + 2);
  // DNS over TCP puts the message's length in front in two bytes, high byte first: a 40-byte query
  // goes out as 0x00 0x28 followed by the query.
  out.push_back(static_cast<std::uint8_t>(query->size() >> 8));
  out.push_back(static_cast<std::uint8_t>(query->size() & 0xff));
  out.insert(out.end(), query->begin(), query->end());
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(io_error_text(ec));

  std::array<std::uint8_t, 2> length{};
  co_await asio::async_read(socket, asio::buffer(length), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(io_error_text(ec));
  // The reply's length comes from its own prefix: 0x01 0x2c makes a 300-byte buffer, and
  // async_read waits until all 300 bytes arrive or the stream ends.
  std::vector<std::uint8_t> reply((std::size_t(length[0]) << 8) | length[1]);
  co_await asio::async_read(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(io_error_text(ec));

  V4List found;
  // A reply shorter than a DNS header, or whose id differs from the query's first two bytes,
  // yields an empty list, which the caller counts as no answer.
  if (reply.size() < 12 || reply[0] != (*query)[0] || reply[1] != (*query)[1]) co_return found;
  for (const auto& a : parse_dns_answer(reply)) {
    if (a[0] == 10 && a[1] == 10 && a[2] == 34) continue;
    found.push_back(asio::ip::address_v4(a));
  }
  co_return found;
}

}  // namespace

Result<std::vector<asio::ip::address>> system_lookup(const std::string& host) {
  addrinfo hints{};
  // Both families are asked for; SOCK_STREAM keeps each address from being listed once per socket
  // type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return fail(os_error_text(errno));
    return fail(gai_strerror(rc));
  }
  std::vector<asio::ip::address> out;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(p->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sa->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b));
    } else if (p->ai_family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, 16);
      out.emplace_back(asio::ip::address_v6(b, sa->sin6_scope_id));
    }
  }
  freeaddrinfo(list);
  return out;
}

Task<std::optional<V4List>> query_relay_over_tcp(std::string relay,
                                                 std::shared_ptr<const std::vector<std::uint8_t>> query,
                                                 std::uint16_t port, std::chrono::milliseconds limit) {
  // with_timeout yields none when `limit` ran out, else exchange's Result; the limit covers
  // connect, write and both reads together.
  auto outcome = co_await with_timeout(exchange(relay, query, port), limit);
  // Another relay answered first and this exchange was cut short: nothing
  // went wrong with this relay, so nothing is logged.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  if (!outcome) {
    log::debug(log::target::api_resolve, "dns: {} over tcp: timed out", relay);
    co_return std::nullopt;
  }
  if (!*outcome) {
    log::debug(log::target::api_resolve, "dns: {} over tcp: {}", relay, log_safe(outcome->error()));
    co_return std::nullopt;
  }
  // An empty list, from a mismatched reply or one holding only dropped addresses, counts as no
  // answer so that another relay may still win.
  if ((*outcome)->empty()) co_return std::nullopt;
  co_return std::move(**outcome);
}

Task<std::optional<V4List>> resolve_via_relays(std::string host, std::vector<std::string> relays, std::uint16_t port,
                                               std::chrono::milliseconds limit) {
  auto id = query_id();
  if (!id) co_return std::nullopt;
  auto built = build_dns_query(host, *id);
  if (!built) co_return std::nullopt;
  auto query = std::make_shared<const std::vector<std::uint8_t>>(std::move(*built));
  JoinSet<std::optional<V4List>> set(co_await asio::this_coro::executor);
  for (auto& relay : relays) set.spawn(query_relay_over_tcp(relay, query, port, limit));
  std::optional<V4List> answer;
  // Tasks come back in the order they finish; the first that ends with a list stops the wait, and
  // failed or empty ones are passed over until the set runs out.
  while (auto done = co_await set.next()) {
    if (*done && **done) {
      answer = std::move(***done);
      break;
    }
  }
  // The others are cut short; their connections close at once, and they
  // end before the answer is handed on.
  set.abort_all();
  // Draining the set after abort_all waits for every cut-short task to end, so none outlives this
  // call.
  while (co_await set.next()) {
  }
  co_return answer;
}

RelayResolver::RelayResolver(RelayResolverOptions options) : last_good_answers_(std::make_shared<LastGoodAnswers>()) {
  if (!options.relays) options.relays = [] { return relay_list(); };
  if (!options.system_lookup) options.system_lookup = system_lookup;
  if (!options.lookup_pool) options.lookup_pool = std::make_shared<BlockingPool>("resolve", 8);
  options_ = std::make_shared<const RelayResolverOptions>(std::move(options));
}

Task<Result<std::vector<asio::ip::address>>> RelayResolver::resolve(std::string host) {
  // Local copies of both shared pointers keep the options and the stored answers alive across
  // every suspension of this coroutine.
  auto options = options_;
  auto last_good = last_good_answers_;
  std::optional<std::vector<asio::ip::address>> fallback;
  {
    std::lock_guard lock(last_good->mutex);
    // The fallback is copied out under the lock before any wait, so the mutex is never held across
    // a co_await.
    if (auto it = last_good->answers.find(host); it != last_good->answers.end()) fallback = it->second;
  }

  std::optional<std::vector<asio::ip::address>> answer;
  std::string system_text;
  std::error_code literal_error;
  auto literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) {
    answer = std::vector{literal};
  } else {
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    AbandonOnExit abandon{abandoned};
    // A named job, not a temporary inside the co_await expression.
    SystemLookupJob job{options->system_lookup, host, abandoned};
    auto lookup_task = run_blocking(*options->lookup_pool, std::move(job));
    auto found = co_await with_timeout(std::move(lookup_task), options->system_limit);
    // Set as soon as the wait ends, so a job still queued after a time-out is skipped when a
    // thread takes it.
    abandoned->store(true);
    // The layers unwrapped in turn are the time-out, the pool run's Result, the job's Result
    // (which carries "abandoned" for a skipped job) and the list; the first that fails names the
    // cause kept for the log and the final error.
    if (!found) {
      system_text = "timed out";
    } else if (!*found) {
      system_text = found->error();
    } else if (!**found) {
      system_text = (**found).error();
    } else if ((**found)->empty()) {
      system_text = "no address";
    } else {
      answer = std::move(***found);
    }
  }

  if (!answer) {
    auto relayed = co_await resolve_via_relays(host, options->relays(), options->relay_port, options->relay_limit);
    if (relayed) {
      log::info(log::target::api_resolve, "dns: {} resolved through the relays (system resolver: {})", host,
                log_safe(system_text));
      answer.emplace(relayed->begin(), relayed->end());
    } else if (fallback && !fallback->empty()) {
      log::info(log::target::api_resolve, "dns: {} from the last good answer (system resolver: {})", host,
                log_safe(system_text));
      answer = std::move(fallback);
    } else {
      // Example: a name the system resolver timed out on, with no relay answer and nothing stored,
      // fails as "failed to look up <host>: timed out".
      co_return fail(fmt::format("failed to look up {}: {}", host, system_text));
    }
  }
  {
    std::lock_guard lock(last_good->mutex);
    // Every success, a literal, a relay answer or the fallback itself included, replaces the
    // stored answer for the host.
    last_good->answers[host] = *answer;
  }
  co_return std::move(*answer);
}

}  // namespace kavro
