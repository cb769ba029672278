#include "dns/relay_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "helpers/wait_until.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 with its own port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// A port on which nothing listens: connections are refused.
std::uint16_t closed_port() {
  Listener l(1);
  return l.port;
}

// A listener whose accept queue is full: further connection attempts get
// no answer at all, like a relay behind a dropping firewall.
struct SilentListener {
  Listener listener{0};
  int filler = -1;
  SilentListener() {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener.port);
    ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The filler's connection reaches the accept queue a moment after
    // connect returns; until then the queue still takes one.
    EXPECT_TRUE(testing::wait_until([this] { return queued() >= 1; }));
  }
  // Connections waiting in the accept queue (a listening socket reports
  // them as its unacknowledged count).
  std::uint32_t queued() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(listener.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_unacked;
  }
  ~SilentListener() { ::close(filler); }
};

class RelayProbe : public ::testing::Test {
 protected:
  Runtime runtime;

  std::pair<std::optional<std::uint32_t>, std::chrono::steady_clock::duration> probe(
      std::vector<std::string> addresses, std::uint16_t port, std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    auto r = runtime.block_on(probe_tcp_latency(std::move(addresses), port, limit));
    EXPECT_TRUE(r.has_value());
    return {r.value_or(std::nullopt), std::chrono::steady_clock::now() - start};
  }
};

TEST_F(RelayProbe, ListeningRelayGivesAtLeastOneMillisecond) {
  Listener l(16);
  auto [ms, took] = probe({"127.0.0.1"}, l.port, 60000ms);
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 1u);  // loopback connects in well under a millisecond
  EXPECT_LT(took, 30s) << "the probe waited for its limit";
}

TEST_F(RelayProbe, ClosesWithoutSendingData) {
  Listener l(16);
  auto [ms, took] = probe({"127.0.0.1"}, l.port, 3000ms);
  ASSERT_TRUE(ms.has_value());
  int conn = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buffer[16];
  EXPECT_EQ(::recv(conn, buffer, sizeof buffer, 0), 0);  // end of stream, no bytes
  ::close(conn);
}

TEST_F(RelayProbe, NoAnswerGivesNone) {
  const std::uint16_t refused = closed_port();
  SilentListener silent;
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"refused", {"127.0.0.1", "127.0.0.2"}, refused},
      {"silent", {"127.0.0.1"}, silent.listener.port},
      {"not_an_address", {"relay.example"}, refused},
      {"empty", {}, refused},
  };
  // Ending at the limit, not at the system's connect time-out (minutes).
  for (const auto& c : cases) {
    auto [ms, took] = probe(c.addresses, c.port, 400ms);
    EXPECT_FALSE(ms.has_value()) << c.name;
    EXPECT_LT(took, 20s) << c.name;
  }
}

TEST_F(RelayProbe, SilentRelayEndsAtTheLimit) {
  SilentListener silent;
  auto [ms, took] = probe({"127.0.0.1"}, silent.listener.port, 600ms);
  EXPECT_FALSE(ms.has_value());
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 20s);  // the system gives up on a connect after minutes
}

TEST_F(RelayProbe, AllRelaysAtOnceAndTheBestWins) {
  // Eight silent relays last one limit, not one per relay (eight), and of
  // a silent relay and one that answers the answer comes back.
  SilentListener silent;
  Listener open(16);
  auto [ms, took] = probe(std::vector<std::string>(8, "127.0.0.1"), silent.listener.port, 1000ms);
  EXPECT_FALSE(ms.has_value());
  EXPECT_LT(took, 5s);
  auto [ms2, took2] = probe({"127.0.0.3", "127.0.0.1"}, open.port, 30000ms);
  ASSERT_TRUE(ms2.has_value());
}

}  // namespace
}  // namespace kavro
