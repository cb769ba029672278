/*
 * Checks that is_ipv4, is_private_or_shared_ipv4 and read_ipv4 agree with one table of texts. Each
 * row gives the expected answer of both predicates for the same string. The last two checks
 * confirm that read_ipv4 returns the four numbers in the order they are written.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/ipv4_address.h"

namespace kavro {
namespace {

// One reader for the service's addresses, the pages' and the relay list:
// what one part of the program takes as an address, every part does.
TEST(Ipv4Address, OneReaderOneRangeCheck) {
  // Every row whose text is refused as an address also expects false from the range check, so the
  // range check never accepts a text that is_ipv4 rejects.
  struct Case {
    std::string text;
    bool ipv4;
    bool private_or_shared;
  };
  const Case cases[] = {
      // Addresses.
      {"0.0.0.0", true, false},
      {"1.2.3.4", true, false},
      {"192.0.2.53", true, false},
      {"203.0.113.7", true, false},
      {"255.255.255.255", true, false},
      {"100.0.0.1", true, false},
      // The ranges' edges.
      {"10.0.0.1", true, true},
      {"10.255.255.255", true, true},
      {"9.255.255.255", true, false},
      {"11.0.0.1", true, false},
      {"100.63.255.255", true, false},
      {"100.64.0.1", true, true},
      {"100.127.255.255", true, true},
      {"100.128.0.1", true, false},
      {"172.15.0.1", true, false},
      {"172.16.0.1", true, true},
      {"172.31.255.255", true, true},
      {"172.32.0.1", true, false},
      {"192.167.255.255", true, false},
      {"192.168.0.0", true, true},
      {"192.168.1.1", true, true},
      {"192.169.0.1", true, false},
      // Leading zeros: read by none (some readers would take them as octal).
      {"010.1.2.3", false, false},
      {"01.2.3.4", false, false},
      {"1.2.3.04", false, false},
      {"00.0.0.0", false, false},
      {"0001.2.3.4", false, false},
      {"198.51.100.07", false, false},
      {"010.000.000.0010", false, false},
      // Not the whole text, or not four decimal numbers.
      {"", false, false},
      {"1.2.3", false, false},
      {"10.0.0", false, false},
      {"1.2.3.4.", false, false},
      {".1.2.3", false, false},
      {"1..2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"256.1.1.1", false, false},
      {"10.0.0.256", false, false},
      {"1000.2.3.4", false, false},
      {"1.2.3.4444", false, false},
      {"1.2.3.4 ", false, false},
      {" 10.0.0.1", false, false},
      {"10.0.0.1 ", false, false},
      {"10.0.0.1x", false, false},
      {"1.2.3.4\n", false, false},
      {std::string("10.0.0.1\0", 9), false, false},
      {"1.2.3.4:53", false, false},
      {"1.2.3.4/32", false, false},
      {"1,2,3,4", false, false},
      {"a.b.c.d", false, false},
      {"+1.2.3.4", false, false},
      {"10.0.0.-1", false, false},
      {"10.0.0.+1", false, false},
      {"0x1.2.3.4", false, false},
      {"::1", false, false},
      {"fd00::1", false, false},
      {"::ffff:10.0.0.1", false, false},
      {"100.64.1.2.extra.long", false, false},
  };
  // The text is streamed on failure to name the row. For the embedded-NUL row, the std::string is
  // built with an explicit length of 9, so the NUL is part of the text.
  for (const auto& c : cases) {
    EXPECT_EQ(is_ipv4(c.text), c.ipv4) << c.text;
    EXPECT_EQ(is_private_or_shared_ipv4(c.text), c.private_or_shared) << c.text;
  }
  // The second call puts 0 and 255 in different positions, so a reader that reorders bytes or
  // clamps values would fail here.
  EXPECT_EQ(read_ipv4("203.0.113.7"), (std::array<std::uint8_t, 4>{203, 0, 113, 7}));
  EXPECT_EQ(read_ipv4("0.10.255.1"), (std::array<std::uint8_t, 4>{0, 10, 255, 1}));
}

}  // namespace
}  // namespace kavro
