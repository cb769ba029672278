// The relay latency probe inside the system test bed: against the bed's
// relays, on the port its flag chooses, and against a relay that never
// answers a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dns/command_runner.h"
#include "state/relay_list.h"
#include "helpers/wait_until.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string bed(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class BedProbe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bed("BED_MODE"), "plain") << "runs inside tests/helpers/bed/bed.sh plain"; }

  std::pair<std::optional<std::uint32_t>, Clock::duration> probe(bool use_port_80) {
    const auto start = Clock::now();
    auto r = runtime.block_on(probe_relay_latency(use_port_80));
    EXPECT_TRUE(r.has_value()) << r.error();
    return {r.value_or(std::nullopt), Clock::now() - start};
  }

  Runtime runtime;
};

// A listener that counts the connections it was offered, and whether any
// of them carried data.
struct CountingListener {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  CountingListener(const std::string& address, std::uint16_t port) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address(address), port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(16);
    acceptor.non_blocking(true);
  }
  // Connections waiting in the queue; each must close without data.
  int drain(int& with_data) {
    int n = 0;
    while (true) {
      asio::error_code ec;
      asio::ip::tcp::socket s(io);
      acceptor.accept(s, ec);
      if (ec) return n;
      ++n;
      char c;
      s.non_blocking(false);
      if (s.read_some(asio::buffer(&c, 1), ec) > 0) ++with_data;
    }
  }
};

TEST_F(BedProbe, BedRelaysOnBothPorts) {
  // --relays real: dnsmasq on TCP 53 and a listener on TCP 80 of each relay.
  ASSERT_TRUE(set_relay_list({bed("BED_RELAY1"), bed("BED_RELAY2")}));
  for (bool port_80 : {true, false}) {
    auto [ms, took] = probe(port_80);
    ASSERT_TRUE(ms.has_value()) << "port 80: " << port_80;
    EXPECT_GE(*ms, 1u);
    EXPECT_LT(took, 1s);
  }
}

TEST_F(BedProbe, FlagChoosesPort80Or53) {
  // Address .21 listens on 80 only, .22 on 53 only.
  ASSERT_TRUE(run_command("ip", {"addr", "add", "127.0.0.21/32", "dev", "lo"}));
  ASSERT_TRUE(run_command("ip", {"addr", "add", "127.0.0.22/32", "dev", "lo"}));
  CountingListener web("127.0.0.21", 80), dns("127.0.0.22", 53);
  ASSERT_TRUE(set_relay_list({"127.0.0.21", "127.0.0.22"}));
  int with_data = 0, on_80 = 0, on_53 = 0;
  // The probe's connection reaches the accept queue a moment after the
  // probe has its answer: wait for the one it should have made.  One made
  // to the wrong port would have come with it, and one left over from the
  // first probe is counted in the second.
  auto arrives = [&](int& count, CountingListener& listener) {
    return testing::wait_until([&] { return (count += listener.drain(with_data)) >= 1; });
  };

  auto [ms80, t80] = probe(true);
  EXPECT_TRUE(ms80.has_value());
  EXPECT_TRUE(arrives(on_80, web));
  on_53 += dns.drain(with_data);
  EXPECT_EQ(on_80, 1);
  EXPECT_EQ(on_53, 0);

  auto [ms53, t53] = probe(false);
  EXPECT_TRUE(ms53.has_value());
  EXPECT_TRUE(arrives(on_53, dns));
  on_80 += web.drain(with_data);
  EXPECT_EQ(on_80, 1);
  EXPECT_EQ(on_53, 1);
  EXPECT_EQ(with_data, 0) << "the probe sends nothing";
}

TEST_F(BedProbe, RelayThatNeverAnswersCostsThreeSecondsAtMost) {
  // Neighbours that do not exist: a first connection attempt gets no
  // answer, not even a refusal (later ones may be told the host is
  // unreachable, so each probe takes an address of its own).
  const std::string silent = "192.0.2.77", silent2 = "192.0.2.78";
  for (const auto& [address, mac] :
       {std::pair{silent, "02:00:00:00:00:77"}, std::pair{silent2, "02:00:00:00:00:78"}}) {
    ASSERT_TRUE(
        run_command("ip", {"neigh", "replace", address, "lladdr", mac, "nud", "permanent", "dev", bed("BED_DEV")}));
  }
  ASSERT_TRUE(set_relay_list({silent}));
  auto [none, took] = probe(true);
  EXPECT_FALSE(none.has_value());
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms);

  // With a relay that answers the probe still waits for the silent one and
  // keeps the answer.
  ASSERT_TRUE(set_relay_list({silent2, bed("BED_RELAY1")}));
  auto [some, took2] = probe(false);
  ASSERT_TRUE(some.has_value());
  EXPECT_LT(*some, 1000u);
  EXPECT_GE(took2, 2900ms);
  EXPECT_LT(took2, 4500ms);
}

TEST_F(BedProbe, RefusingRelaysGiveNoneAtOnce) {
  // --relays silent: nothing listens on TCP, so every connection is refused.
  ASSERT_EQ(bed("BED_RELAY_KINDS"), "silent");
  ASSERT_TRUE(set_relay_list({bed("BED_RELAY1"), bed("BED_RELAY2")}));
  for (bool port_80 : {true, false}) {
    auto [ms, took] = probe(port_80);
    EXPECT_FALSE(ms.has_value());
    EXPECT_LT(took, 1s);
  }
}

}  // namespace
}  // namespace kavro
