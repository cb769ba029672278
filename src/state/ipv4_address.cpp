#include "state/ipv4_address.h"

namespace kavro {

std::optional<std::array<std::uint8_t, 4>> read_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  std::array<std::uint8_t, 4> octets{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i == text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return octets;
}

bool is_ipv4(std::string_view text) { return read_ipv4(text).has_value(); }

bool is_private_or_shared_ipv4(std::string_view text) {
  auto o = read_ipv4(text);
  if (!o) return false;
  const unsigned a = (*o)[0], b = (*o)[1];
  return a == 10 || (a == 100 && b >= 64 && b <= 127) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace kavro
