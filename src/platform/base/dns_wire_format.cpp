/*
 * Writes one A-record query and reads IPv4 addresses out of a reply, working straight on the byte
 * layout: a 12-byte header, the questions, then answer records of name, type, class, TTL, data
 * length and data. The reader checks positions against the message's end and stops with what it
 * has instead of failing.
 */
#include "platform/base/dns_wire_format.h"

namespace kavro {

std::optional<std::vector<std::uint8_t>> build_dns_query(std::string_view name, std::uint16_t id) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Header: big-endian id, the recursion-desired flag, one question, and zero answer, authority
  // and additional counts.
  std::vector<std::uint8_t> message{static_cast<std::uint8_t>(id >> 8),
                                    static_cast<std::uint8_t>(id & 0xFF),
                                    0x01,
                                    0x00,
                                    0x00,
                                    0x01,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00};
  message.reserve(message.size() + name.size() + 6);
  while (true) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    message.push_back(static_cast<std::uint8_t>(label.size()));
    message.insert(message.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // The zero byte ending the name, then type A and class IN, two bytes each.
  message.insert(message.end(), {0x00, 0x00, 0x01, 0x00, 0x01});
  return message;
}

namespace {

// Walks a name from `pos`: past its zero byte, or past a compression
// pointer (which is not followed).  None when the walk reaches the end.
std::optional<std::size_t> skip_name(std::span<const std::uint8_t> m, std::size_t pos) {
  while (pos < m.size()) {
    std::uint8_t b = m[pos];
    if (b == 0) return pos + 1;
    // A byte with both top bits set starts a two-byte pointer that ends the name here.
    if (b >= 0xC0) return pos + 2;
    pos += std::size_t{b} + 1;
  }
  return std::nullopt;
}

std::uint16_t read16(std::span<const std::uint8_t> m, std::size_t pos) {
  return static_cast<std::uint16_t>((m[pos] << 8) | m[pos + 1]);
}

}  // namespace

std::vector<Ipv4> parse_dns_answer(std::span<const std::uint8_t> message) {
  std::vector<Ipv4> addresses;
  if (message.size() < 12) return addresses;
  const std::size_t end = message.size();
  const std::uint16_t questions = read16(message, 4);
  const std::uint16_t answers = read16(message, 6);

  std::size_t pos = 12;
  for (std::uint16_t q = 0; q < questions; ++q) {
    auto after = skip_name(message, pos);
    if (!after) return addresses;
    pos = *after + 4;
  }
  for (std::uint16_t a = 0; a < answers; ++a) {
    if (pos >= end) break;
    auto after = skip_name(message, pos);
    if (!after) break;
    std::size_t p = *after;
    // Ten fixed bytes follow the name: type, class, a four-byte TTL and the data length at offset
    // 8.
    if (p + 10 > end) break;
    std::size_t length = read16(message, p + 8);
    if (p + 10 + length > end) break;
    // Other records, such as CNAMEs, are stepped over by their data length.
    if (read16(message, p) == 1 && length == 4) {
      addresses.push_back({message[p + 10], message[p + 11], message[p + 12], message[p + 13]});
    }
    pos = p + 10 + length;
  }
  return addresses;
}

}  // namespace kavro
