// Queries built by build_dns_query, sent to the bed's dnsmasq relays over
// UDP and TCP, and their answers read by parse_dns_answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/base/dns_wire_format.h"
#include "platform/base/runtime.h"

namespace kavro {
namespace {

// An unset variable gives an empty string, never a null pointer.
std::string bed_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string text_of(const std::vector<Ipv4>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ' ';
    out += std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  }
  return out;
}

std::vector<std::uint8_t> ask_udp(const std::string& server, std::uint16_t port, const std::vector<std::uint8_t>& q) {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::v4());
  // Connecting fixes the peer, so receive takes only datagrams from server:port; it blocks until
  // one arrives.
  s.connect({asio::ip::make_address(server), port});
  s.send(asio::buffer(q));
  std::vector<std::uint8_t> reply(4096);
  // The 4096-byte buffer is trimmed to the size of the datagram received.
  reply.resize(s.receive(asio::buffer(reply)));
  return reply;
}

std::vector<std::uint8_t> ask_tcp(const std::string& server, const std::vector<std::uint8_t>& q) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address(server), 53});
  // DNS over TCP puts the message length first, as two bytes with the high byte first: a 29-byte
  // query goes out as 0x00 0x1D and then the 29 bytes.
  std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(q.size() >> 8), static_cast<std::uint8_t>(q.size())};
  framed.insert(framed.end(), q.begin(), q.end());
  asio::write(s, asio::buffer(framed));
  std::uint8_t len[2];
  asio::read(s, asio::buffer(len));
  // The reply's length prefix is read the same way, then exactly that many bytes.
  std::vector<std::uint8_t> reply((len[0] << 8) | len[1]);
  asio::read(s, asio::buffer(reply));
  return reply;
}

TEST(BedWireFormat, AnswersOfTheRealServer) {
  // The expected answers below assume a bed started with real and alt relays.
  ASSERT_EQ(bed_env("BED_RELAY_KINDS"), "real,alt") << "runs inside tests/helpers/bed/bed.sh plain --relays real,alt";
  struct Case {
    std::string server;
    std::uint16_t port;
    std::string name;
    std::string expected;
  };
  // The name with and without its trailing dot must give the same answer. Relay 2 on port 53 gives
  // the fake answer, while on 53530 it gives the real one.
  const Case cases[] = {
      {bed_env("BED_RELAY1"), 53, bed_env("BED_PROBE_DOMAIN"), bed_env("BED_PROBE_ANSWER")},
      {bed_env("BED_RELAY1"), 53, bed_env("BED_PROBE_DOMAIN") + ".", bed_env("BED_PROBE_ANSWER")},
      {bed_env("BED_RELAY1"), 53, bed_env("BED_CNAME"), bed_env("BED_WHOAMI_RELAY1")},
      {bed_env("BED_RELAY1"), 53, bed_env("BED_NXDOMAIN"), ""},
      {bed_env("BED_RELAY2"), 53, bed_env("BED_PROBE_DOMAIN"), bed_env("BED_FAKE_ANSWER")},
      {bed_env("BED_RELAY2"), 53530, bed_env("BED_PROBE_DOMAIN"), bed_env("BED_PROBE_ANSWER")},
      {bed_env("BED_RELAY2"), 53530, bed_env("BED_WHOAMI"), bed_env("BED_WHOAMI_ALT2")},
  };
  // Ids start at 0x4B01 and grow, so a reply carrying an earlier case's id fails the byte checks.
  std::uint16_t id = 0x4B00;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + ":" + std::to_string(c.port) + " " + c.name);
    auto q = build_dns_query(c.name, ++id);
    ASSERT_TRUE(q.has_value());
    auto reply = ask_udp(c.server, c.port, *q);
    // 12 bytes is the DNS header, and the id is its first two bytes, high byte first.
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(reply[0], id >> 8);
    EXPECT_EQ(reply[1], id & 0xFF);
    EXPECT_EQ(text_of(parse_dns_answer(reply)), c.expected);
  }
}

TEST(BedWireFormat, OverTcp) {
  auto q = build_dns_query(bed_env("BED_PROBE_DOMAIN"), 0x0102);
  ASSERT_TRUE(q.has_value());
  auto reply = ask_tcp(bed_env("BED_RELAY1"), *q);
  ASSERT_GE(reply.size(), 12u);
  // Id 0x0102 must come back as the bytes 0x01 and 0x02.
  EXPECT_EQ(reply[0], 0x01);
  EXPECT_EQ(reply[1], 0x02);
  EXPECT_EQ(text_of(parse_dns_answer(reply)), bed_env("BED_PROBE_ANSWER"));
  // Over TCP, the CNAME name must resolve to the same address as it does over UDP on relay 1.
  auto cname = build_dns_query(bed_env("BED_CNAME"), 7);
  ASSERT_TRUE(cname.has_value());
  EXPECT_EQ(text_of(parse_dns_answer(ask_tcp(bed_env("BED_RELAY1"), *cname))), bed_env("BED_WHOAMI_RELAY1"));
}

}  // namespace
}  // namespace kavro
