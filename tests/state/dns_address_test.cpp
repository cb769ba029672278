/*
 * Checks three address helpers. is_nm_uuid accepts only a 36-character text of hex groups split by
 * hyphens in the 8-4-4-4-12 layout, in either case. is_ip_address accepts a whole IPv4 or IPv6
 * address with nothing around it, and canonical_ip_address returns the standard text form or
 * nullopt.
 */
#include "state/dns_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kavro {
namespace {

TEST(IsNmUuid, ExactShape) {
  const std::pair<std::string, bool> cases[] = {
      {"7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d", true},
      {"7B2A1C3E-4D5F-4A6B-8C9D-0E1F2A3B4C5D", true},
      {"7b2a1c3e4d5f-4a6b-8c9d-0e1f2a3b4c5d-", false},    // hyphen moved
      {"7b2a1c3e-4d5f-4a6b-8c9d0e1f2a3b4c5d", false},     // one missing
      {"7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d\n", false},  // 37 characters
      {"7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5g", false},
      {"-b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5d", false},
      {"7b2a1c3e-4d5f-4a6b-8c9d-0e1f2a3b4c5", false},
      {"", false},
      {"/etc/resolv.conf", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_nm_uuid(text), expected) << text;
}

// Ports, brackets, a zone suffix, a leading zero, a sign and surrounding spaces are refused. The
// last case is built with length 9, so the text carries a NUL and a byte after it, which a check
// stopping at the NUL would accept.
TEST(IsIpAddress, WholeAddressesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"1.1.1.1", true},       {"255.255.255.255", true}, {"::1", true},
      {"2001:db8::53", true},  {"1.1.1.1:53", false},     {"[::1]", false},
      {"fe80::1%eth0", false}, {"1.1.1", false},          {"01.1.1.1", false},
      {" 1.1.1.1", false},     {"1.1.1.1 ", false},       {"", false},
      {"-1.1.1.1", false},     {"example.com", false},    {std::string("1.1.1.1\0x", 9), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_ip_address(text), expected) << text;
}

// IPv6 comes back lower-case with the zero run compressed, an IPv4-mapped address gets a dotted
// tail, and a 200-character text yields nullopt.
TEST(CanonicalIpAddress, StandardForms) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"0:0:0:0:0:ffff:a00:1", "::ffff:10.0.0.1"},
      {"::", "::"},
      {"1.1.1.1:53", std::nullopt},
      {std::string(200, '1'), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_ip_address(text), expected) << text;
}

}  // namespace
}  // namespace kavro
