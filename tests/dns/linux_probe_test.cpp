#include "dns/linux_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace kavro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Binds an IPv4 UDP socket, where port 0 lets the kernel pick one; returns -1 if bind fails.
int udp_socket(const char* ip, std::uint16_t port = 0) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A reply to `query` carrying one A record per address.
Bytes reply(const Bytes& query, const std::vector<std::array<std::uint8_t, 4>>& addresses) {
  Bytes r = query;
  // In the DNS header bytes 2-3 are the flags, here a recursive response, and byte 7 is the low
  // byte of the answer count, so at most 255 addresses fit.
  r[2] = 0x81;
  r[3] = 0x80;
  r[7] = static_cast<std::uint8_t>(addresses.size());
  for (const auto& a : addresses) {
    // Each answer points by compression (0xC0 0x0C) at the question name at offset 12, then gives
    // type A, class IN, TTL 60 and a 4-byte address.
    Bytes rr = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a[0], a[1], a[2], a[3]};
    r.insert(r.end(), rr.begin(), rr.end());
  }
  return r;
}

// What the stand-in relay sends back for a query, as (from_other_host, bytes) items.
using Script = std::function<std::vector<std::pair<bool, Bytes>>(const Bytes& query)>;

// A relay stand-in on 127.0.0.1 answering one query by its script; a
// second socket on 127.0.0.2 sends the replies that should come from
// elsewhere.
class StandIn {
 public:
  explicit StandIn(Script script) : fd_(udp_socket("127.0.0.1")), other_(udp_socket("127.0.0.2")) {
    thread_ = std::thread([this, script] {
      pollfd p{fd_, POLLIN, 0};
      // Waits up to 5 s for the one query; if none comes, nothing is sent and sent_ stays false.
      if (::poll(&p, 1, 5000) <= 0) return;
      std::array<std::uint8_t, 1500> buf{};
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      Bytes query(buf.begin(), buf.begin() + n);
      for (const auto& [elsewhere, bytes] : script(query)) {
        int out = elsewhere && other_ >= 0 ? other_ : fd_;
        ::sendto(out, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      // The time is written before the atomic flag, so a reader that sees sent_ true also sees
      // sent_at_.
      sent_at_ = std::chrono::steady_clock::now();
      sent_ = true;
    });
  }
  // Whether every reply of the script had gone out by `time`: a probe that
  // was still listening then has had the chance to read them all.
  bool sent_by(std::chrono::steady_clock::time_point time) const { return sent_ && sent_at_ <= time; }
  ~StandIn() {
    // Joins before closing, so the thread never uses a closed descriptor.
    thread_.join();
    ::close(fd_);
    if (other_ >= 0) ::close(other_);
  }
  std::uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
  int other_;
  std::atomic<bool> sent_{false};
  std::chrono::steady_clock::time_point sent_at_;
  std::thread thread_;
};

constexpr std::array<std::uint8_t, 4> kGenuine = {93, 184, 216, 34};
constexpr std::array<std::uint8_t, 4> kFake = {10, 10, 34, 1};

TEST(ProbeRelay, GradesTheAnswers) {
  struct Case {
    const char* name;
    Script script;
    ProbeAnswer expected;
  };
  const Case cases[] = {
      {"genuine answer",
       [](const Bytes& q) {
         return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {kGenuine})}};
       },
       ProbeAnswer::Real},
      {"only the fake range",
       [](const Bytes& q) {
         return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {kFake})}};
       },
       ProbeAnswer::Fake},
      {"mixed reply is not genuine",
       [](const Bytes& q) {
         // Any fake address makes the reply Fake, even beside a genuine one.
         return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {kGenuine, kFake})}};
       },
       ProbeAnswer::Fake},
      {"fake first, genuine later",
       [](const Bytes& q) {
         // The probe keeps listening after a Fake reply, and a later genuine one wins.
         return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {kFake})}, {false, reply(q, {kGenuine})}};
       },
       ProbeAnswer::Real},
      {"no A record",
       [](const Bytes& q) {
         return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {})}};
       },
       ProbeAnswer::Silent},
      {"nothing comes", [](const Bytes&) { return std::vector<std::pair<bool, Bytes>>{}; }, ProbeAnswer::Silent},
      {"genuine reply from another address is ignored",
       [](const Bytes& q) {
         return std::vector<std::pair<bool, Bytes>>{{true, reply(q, {kGenuine})}};
       },
       ProbeAnswer::Silent},
      {"genuine reply with another id is ignored",
       [](const Bytes& q) {
         auto r = reply(q, {kGenuine});
         // Flipping the first byte changes the query id, so the reply no longer matches.
         r[0] ^= 0xFF;
         return std::vector<std::pair<bool, Bytes>>{{false, r}};
       },
       ProbeAnswer::Silent},
      {"short reply is ignored",
       [](const Bytes& q) {
         // Eleven bytes, one short of a DNS header.
         return std::vector<std::pair<bool, Bytes>>{{false, Bytes(q.begin(), q.begin() + 11)}};
       },
       ProbeAnswer::Silent},
      {"ignored replies do not hide a later fake one",
       [](const Bytes& q) {
         auto wrong = reply(q, {kGenuine});
         wrong[1] ^= 0x01;
         return std::vector<std::pair<bool, Bytes>>{
             {false, wrong}, {true, reply(q, {kGenuine})}, {false, reply(q, {kFake})}};
       },
       ProbeAnswer::Fake},
  };
  // A case counts once the stand-in had sent all its replies within the
  // probe's window; on a crowded machine it may get its turn only later,
  // and the window then doubles.
  for (const auto& c : cases) {
    for (auto window = std::chrono::milliseconds(400);; window *= 2) {
      StandIn relay(c.script);
      const auto start = std::chrono::steady_clock::now();
      const auto answer = probe_relay("127.0.0.1", relay.port(), {"probe.example.test", window});
      if (!relay.sent_by(start + window) && window < 20s) continue;
      EXPECT_EQ(answer, c.expected) << c.name << " (window " << window.count() << " ms)";
      break;
    }
  }
}

TEST(ProbeRelay, AsksForTheProbeDomainAndStopsAtTheFirstGenuineAnswer) {
  Bytes seen;
  StandIn relay([&seen](const Bytes& q) {
    seen = q;
    return std::vector<std::pair<bool, Bytes>>{{false, reply(q, {kGenuine})}};
  });
  const auto start = std::chrono::steady_clock::now();
  // A 60 s window that must end within 30 s shows the probe returns on the first genuine answer.
  EXPECT_EQ(probe_relay("127.0.0.1", relay.port(), {"probe.example.test", 60s}), ProbeAnswer::Real);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the probe waited out its window";
  // The name in DNS label form: each label after its length byte, ending in a zero byte.
  const Bytes name = {5, 'p', 'r', 'o', 'b', 'e', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0};
  // A 12-byte header, the 20-byte name, then 2-byte type and 2-byte class make 36 bytes, so the
  // query carries nothing else.
  ASSERT_EQ(seen.size(), 12 + name.size() + 4);
  EXPECT_EQ(Bytes(seen.begin() + 12, seen.begin() + 12 + name.size()), name);
}

TEST(ProbeRelay, UnusableAddressesAreSilentAtOnce) {
  // Empty, a hostname, one with a port, a three-part and a bracketed IPv6 string all give Silent
  // well inside the 30 s window.
  for (const char* relay : {"", "relay.example", "127.0.0.1:53", "1.2.3", "[::1]"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_relay(relay, 53, {"probe.example.test", 30s}), ProbeAnswer::Silent) << relay;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << relay;
  }
  // A name with an empty label is Silent even with a usable address.
  EXPECT_EQ(probe_relay("127.0.0.1", 9, {"bad..name", 5s}), ProbeAnswer::Silent);
}

}  // namespace
}  // namespace kavro
