/*
 * Sends one DNS question over UDP to a relay and grades the replies as Real, Fake or Silent.
 * parse_target turns the relay text into a socket address, and the socket is bound to the wildcard
 * address of that family. The query for the probe domain carries an id taken from the wall clock.
 * Replies are read until the wait runs out. Only replies from the relay's address whose first two
 * bytes match the query id are examined. A genuine answer ends the wait at once, while answers in
 * the fake range are remembered so the result becomes Fake rather than Silent.
 */
#include "dns/linux_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "kavro/build_settings.h"
#include "dns/unique_fd.h"
#include "platform/base/dns_wire_format.h"

namespace kavro {
namespace {

// A parsed relay address, with the length and family that sendto and the reply check need.
struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
};

// Accepts only literal IPv4 or IPv6 text; a host name gives none, which the probe reports as
// Silent.
std::optional<Target> parse_target(const std::string& relay, std::uint16_t port) {
  Target t;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, relay.c_str(), &v4) == 1) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&t.addr);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr = v4;
    t.len = sizeof(sockaddr_in);
    t.family = AF_INET;
    return t;
  }
  if (::inet_pton(AF_INET6, relay.c_str(), &v6) == 1) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&t.addr);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    sa->sin6_addr = v6;
    t.len = sizeof(sockaddr_in6);
    t.family = AF_INET6;
    return t;
  }
  return std::nullopt;
}

// Only the address is compared; the port a reply came from is not checked.
bool same_host(const Target& t, const sockaddr_storage& from) {
  if (from.ss_family != t.family) return false;
  if (t.family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&t.addr);
    auto* b = reinterpret_cast<const sockaddr_in*>(&from);
    return a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(&t.addr);
  auto* b = reinterpret_cast<const sockaddr_in6*>(&from);
  return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0;
}

// Uses the low 16 bits of the nanoseconds within the current second; a clock set before the epoch
// gives a fixed id instead.
std::uint16_t query_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0x5A5A;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<std::uint16_t>(nanos & 0xFFFF);
}

}  // namespace

std::string_view probe_answer_name(ProbeAnswer answer) {
  switch (answer) {
    case ProbeAnswer::Real: return "Real";
    case ProbeAnswer::Fake: return "Fake";
    case ProbeAnswer::Silent: break;
  }
  return "Silent";
}

// Only the first three octets are tested: 10.10.34.x matches for any x.
bool in_fake_range(std::uint8_t a, std::uint8_t b, std::uint8_t c) { return a == 10 && b == 10 && c == 34; }

ProbeSettings default_probe_settings() {
  return ProbeSettings{std::string(build::kProbeDomain), std::chrono::milliseconds(2000)};
}

ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port) {
  return probe_relay(relay, port, default_probe_settings());
}

ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port, const ProbeSettings& settings) {
  auto target = parse_target(relay, port);
  if (!target) return ProbeAnswer::Silent;

  UniqueFd sock(::socket(target->family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return ProbeAnswer::Silent;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  if (target->family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&local);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    local_len = sizeof(sockaddr_in);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&local);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = in6addr_any;
    local_len = sizeof(sockaddr_in6);
  }
  // The zeroed port lets the kernel choose a local port; a failed bind counts as Silent.
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), local_len) != 0) {
    return ProbeAnswer::Silent;
  }

  auto query = build_dns_query(settings.domain, query_id());
  if (!query) return ProbeAnswer::Silent;
  auto sent = ::sendto(sock.get(), query->data(), query->size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&target->addr), target->len);
  // A partial send counts as Silent just as a failed one does.
  if (sent < 0 || static_cast<std::size_t>(sent) != query->size()) return ProbeAnswer::Silent;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings.wait;
  bool saw_fake = false;
  // Reads take at most 1500 bytes; the tail of a larger datagram is cut off by recvfrom, and the
  // parser sees only what was read.
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) break;
    // poll counts in milliseconds; round up so a sliver of time still waits.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    if (ms < 1) ms = 1;
    pollfd pfd{sock.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(ms));
    // A signal that interrupts poll restarts the wait with the time still left; a timeout or any
    // other error ends it.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    auto got = ::recvfrom(sock.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0) break;
    auto size = static_cast<std::size_t>(got);
    // Replies from another host, shorter than the 12-byte DNS header, or carrying a different id
    // are skipped without ending the wait.
    if (!same_host(*target, from) || size < 12 || buf[0] != (*query)[0] || buf[1] != (*query)[1]) {
      continue;
    }
    auto addresses = parse_dns_answer(std::span<const std::uint8_t>(buf.data(), size));
    bool any_fake = false;
    for (const auto& a : addresses) {
      if (in_fake_range(a[0], a[1], a[2])) any_fake = true;
    }
    // A reply is Real only when it has addresses and none of them is in the fake range. A reply
    // mixing both counts as fake, and a reply with no addresses changes nothing and the wait goes
    // on.
    if (!addresses.empty() && !any_fake) return ProbeAnswer::Real;
    if (any_fake) saw_fake = true;
  }
  return saw_fake ? ProbeAnswer::Fake : ProbeAnswer::Silent;
}

}  // namespace kavro
