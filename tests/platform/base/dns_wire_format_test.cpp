/*
 * Tests a DNS wire-format encoder and decoder: build_dns_query turns a dotted name and an id into
 * a message with one A question, and parse_dns_answer pulls IPv4 addresses out of a reply. Small
 * builders (name_bytes, header, record, cat) assemble messages byte by byte, so each case can aim
 * at one field, while captured replies given as hex check real server output. The last test turns
 * a built query into a reply with one appended answer and feeds it back to the parser, so both
 * halves must agree on the layout.
 */
#include "platform/base/dns_wire_format.h"

#include <gtest/gtest.h>

#include <string>

namespace kavro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; the loop needs i + 1 inside the string, so a trailing odd digit
// is ignored.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Writes each label as a one-byte length and then its bytes, ending with the zero root label;
// {"x", "example"} gives 1 'x' 7 'example' 0.
Bytes name_bytes(std::initializer_list<std::string_view> labels) {
  Bytes out;
  for (auto l : labels) {
    out.push_back(static_cast<std::uint8_t>(l.size()));
    out.insert(out.end(), l.begin(), l.end());
  }
  out.push_back(0);
  return out;
}

// The 12-byte header holds the id big-endian, flags 0x0100 (recursion desired), a question count
// of one and zeros elsewhere; the question ends with type 1 (A) and class 1 (IN).
Bytes expected_query(std::uint16_t id, std::initializer_list<std::string_view> labels) {
  Bytes out{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto name = name_bytes(labels);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), {0, 1, 0, 1});
  return out;
}

// Trailing dots are dropped, letter case and non-ASCII bytes pass unchanged, a 63-byte label is
// accepted but 64 is refused, and an empty name or an empty label anywhere gives nullopt.
TEST(BuildDnsQuery, EncodesOneAQuestion) {
  const std::string l63(63, 'a');
  struct Case {
    std::string name;
    std::uint16_t id;
    std::optional<Bytes> expected;
  };
  // Id 258 is 0x0102, so the hand-written localhost case begins with bytes 1 and 2 and checks
  // expected_query's layout independently.
  const Case cases[] = {
      {"probe.kavro.example", 0x1234, expected_query(0x1234, {"probe", "kavro", "example"})},
      {"probe.kavro.example.", 0x1234, expected_query(0x1234, {"probe", "kavro", "example"})},
      {"probe.kavro.example...", 0x1234, expected_query(0x1234, {"probe", "kavro", "example"})},
      {"localhost", 258,
       Bytes{1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 0, 1, 0, 1}},
      {"MiXed.Case", 0xFFFF, expected_query(0xFFFF, {"MiXed", "Case"})},
      {"\xC3\xA9.x", 0, expected_query(0, {"\xC3\xA9", "x"})},
      {l63 + ".x", 1, expected_query(1, {l63, "x"})},
      {l63 + "a.x", 1, std::nullopt},
      {"", 1, std::nullopt},
      {".", 1, std::nullopt},
      {"...", 1, std::nullopt},
      {".example", 1, std::nullopt},
      {"a..b", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_dns_query(c.name, c.id), c.expected) << c.name;
}

// Size is 12 header bytes, 4 for type and class, and name length plus 2 (each dot becomes a length
// byte, plus one for the first label and one root zero). Here 20 labels of 60 plus "end" make a
// 1223-character name, far past DNS's usual 255-byte limit, and the query is still built.
TEST(BuildDnsQuery, LengthIsNamePlus18AndNameLengthIsUnlimited) {
  std::string name;
  for (int i = 0; i < 20; ++i) name += std::string(60, 'b') + ".";
  name += "end";
  auto q = build_dns_query(name, 9);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->size(), name.size() + 18);
}

// Answers captured from dnsmasq.
// probe.kavro.example -> 10.10.34.7 (answer owner name compressed)
const Bytes kProbe = from_hex(
    "1234858000010001000000000570726f6265056b6176726f076578616d706c650000010001c00c000100010000000000040a0a2207");
// alias.kavro.example: CNAME to multi.kavro.example, then its two A records
// whose owner names point into the CNAME's data.
const Bytes kCname = from_hex(
    "01028580000100030000000005616c696173056b6176726f076578616d706c650000010001c00c00050001000000000015056d756c74"
    "69056b6176726f076578616d706c6500c03100010001000000000004c000020bc03100010001000000000004c000020c");
// missing.kavro.example: NXDOMAIN, no records.
const Bytes kNxdomain = from_hex("beef81830001000000000000076d697373696e67056b6176726f076578616d706c650000010001");
// multi.kavro.example: two A records.
const Bytes kMulti = from_hex(
    "000785800001000200000000056d756c7469056b6176726f076578616d706c650000010001c00c00010001000000000004c000020cc00c"
    "00010001000000000004c000020b");

// The id is fixed at 0xABCD and the counts fill only their low bytes; the authority and additional
// counts stay zero.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t flags = 0x8180) {
  return {0xAB,
          0xCD,
          static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags),
          0,
          static_cast<std::uint8_t>(qd),
          0,
          static_cast<std::uint8_t>(an),
          0,
          0,
          0,
          0};
}

// After the owner come type, class, a TTL of 60 and a two-byte data length; the owner is moved in,
// so its bytes start the record.
Bytes record(Bytes owner, std::uint16_t type, Bytes data, std::uint16_t klass = 1) {
  Bytes out = std::move(owner);
  out.insert(out.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                         static_cast<std::uint8_t>(klass >> 8), static_cast<std::uint8_t>(klass), 0, 0, 0, 60,
                         static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Concatenates byte runs in order, laying a message out as header, question and then records.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 0xC0 0x0C is a compression pointer to offset 12, the first byte after the header, where the
// question name begins, so records using it own the question's name.
const Bytes kPtr{0xC0, 0x0C};
// The probe name followed by type A and class IN, matching the single question that header()
// counts.
const Bytes kQuestion = cat({name_bytes({"probe", "kavro", "example"}), Bytes{0, 1, 0, 1}});

TEST(ParseDnsAnswer, ReadsARecords) {
  // Sixteen bytes is the size of an IPv6 address; such data is skipped whether the record says
  // type 1 or type 28.
  const Bytes six(16, 0x20);
  const Bytes a_record = record(kPtr, 1, {192, 0, 2, 1});
  struct Case {
    const char* name;
    Bytes message;
    std::vector<Ipv4> expected;
  };
  // Only type-1 records with four data bytes yield an address, of any class, in message order with
  // duplicates kept; CNAMEs are stepped over and the response code is ignored. Answers are read up
  // to the count or the first record that does not fit, keeping those before it, while a question
  // that does not fit, or more questions than the message holds, yields nothing.
  const Case cases[] = {
      {"captured_plain", kProbe, {{10, 10, 34, 7}}},
      {"captured_cname_chain", kCname, {{192, 0, 2, 11}, {192, 0, 2, 12}}},
      {"captured_nxdomain", kNxdomain, {}},
      {"captured_two_records", kMulti, {{192, 0, 2, 12}, {192, 0, 2, 11}}},
      {"cname_then_a",
       cat({header(1, 2), kQuestion, record(kPtr, 5, name_bytes({"x", "example"})), a_record}),
       {{192, 0, 2, 1}}},
      {"a_with_16_bytes", cat({header(1, 1), kQuestion, record(kPtr, 1, six)}), {}},
      {"aaaa", cat({header(1, 2), kQuestion, record(kPtr, 28, six), a_record}), {{192, 0, 2, 1}}},
      {"any_class", cat({header(1, 1), kQuestion, record(kPtr, 1, {1, 2, 3, 4}, 3)}), {{1, 2, 3, 4}}},
      {"uncompressed_owner",
       cat({header(1, 1), kQuestion, record(name_bytes({"probe", "kavro", "example"}), 1, {5, 6, 7, 8})}),
       {{5, 6, 7, 8}}},
      {"no_question", cat({header(0, 1), a_record}), {{192, 0, 2, 1}}},
      {"compressed_question", cat({header(1, 1), Bytes{0xC0, 0x0C, 0, 1, 0, 1}, a_record}), {{192, 0, 2, 1}}},
      {"nxdomain_with_records_still_read", cat({header(1, 1, 0x8183), kQuestion, a_record}), {{192, 0, 2, 1}}},
      {"duplicates_kept", cat({header(1, 2), kQuestion, a_record, a_record}), {{192, 0, 2, 1}, {192, 0, 2, 1}}},
      {"fewer_records_than_count", cat({header(1, 5), kQuestion, a_record}), {{192, 0, 2, 1}}},
      {"more_records_than_count",
       cat({header(1, 1), kQuestion, a_record, record(kPtr, 1, {9, 9, 9, 9})}),
       {{192, 0, 2, 1}}},
      {"second_record_cut_in_data",
       [&] {
         auto m = cat({header(1, 2), kQuestion, a_record, record(kPtr, 1, {9, 9, 9, 9})});
         // Dropping 2 bytes leaves the second record claiming 4 data bytes with only 2 present, so
         // it is discarded and the first is kept.
         m.resize(m.size() - 2);
         return m;
       }(),
       {{192, 0, 2, 1}}},
      {"second_record_cut_in_fixed_part",
       [&] {
         auto m = cat({header(1, 2), kQuestion, a_record, record(kPtr, 1, {9, 9, 9, 9})});
         // A record here is 2 owner bytes, 10 fixed bytes and 4 data bytes; dropping 9 removes the
         // data and 5 fixed bytes, cutting the record inside its TTL.
         m.resize(m.size() - 9);
         return m;
       }(),
       {{192, 0, 2, 1}}},
      {"second_owner_runs_off", cat({header(1, 2), kQuestion, a_record, Bytes{5, 'p', 'r'}}), {{192, 0, 2, 1}}},
      {"pointer_at_last_byte", cat({header(1, 2), kQuestion, a_record, Bytes{0xC0}}), {{192, 0, 2, 1}}},
      {"rdlength_past_end",
       cat({header(1, 1), kQuestion, kPtr, Bytes{0, 1, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}}),
       {}},
      {"question_runs_off", cat({header(1, 1), Bytes{5, 'p', 'r', 'o'}}), {}},
      {"question_count_too_high", cat({header(3, 1), kQuestion, a_record}), {}},
      {"header_only", header(0, 0), {}},
      {"header_claims_answers", header(0, 4), {}},
      {"short", Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1}, {}},
      {"empty", Bytes{}, {}},
      {"label_bytes_0x40_0x80_are_lengths",
       cat({header(1, 1), Bytes{0x40}, Bytes(0x40, 'a'), Bytes{0, 0, 1, 0, 1}, a_record}),
       {{192, 0, 2, 1}}},
  };
  // The case name is printed on failure because the byte contents alone would be hard to match to
  // a case.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dns_answer(c.message), c.expected) << c.name;
  }
}

TEST(ParseDnsAnswer, NeverReadsOutsideTheMessage) {
  // Every prefix of the captured answers, read from a buffer of exactly
  // that size (the sanitizer build catches a stray read).
  for (const Bytes* full : {&kProbe, &kCname, &kNxdomain, &kMulti}) {
    // n runs up to the full size inclusive, so every cut point is tried, from the empty message to
    // the whole one.
    for (std::size_t n = 0; n <= full->size(); ++n) {
      // A zero-length prefix still allocates one byte so the pointer is valid, but the parser is
      // told the length is n.
      auto copy = std::make_unique<std::uint8_t[]>(n ? n : 1);
      std::copy_n(full->begin(), n, copy.get());
      auto found = parse_dns_answer({copy.get(), n});
      // No captured reply holds more than two A records, so a prefix yielding more would mean
      // addresses read from outside it.
      EXPECT_LE(found.size(), 2u);
    }
  }
}

TEST(WireFormat, ParsesWhatItBuildsWithAnAppendedAnswer) {
  auto q = build_dns_query("probe.kavro.example", 77);
  ASSERT_TRUE(q);
  Bytes reply = *q;
  // Bytes 2 and 3 become 0x8180, a response flag word, and byte 7 is the low byte of the answer
  // count, set to 1 for the appended record.
  reply[2] = 0x81;
  reply[3] = 0x80;
  reply[7] = 1;
  // kPtr points at offset 12, where build_dns_query places the question name right after its
  // 12-byte header.
  auto rr = record(kPtr, 1, {203, 0, 113, 9});
  reply.insert(reply.end(), rr.begin(), rr.end());
  EXPECT_EQ(parse_dns_answer(reply), (std::vector<Ipv4>{{203, 0, 113, 9}}));
}

}  // namespace
}  // namespace kavro
