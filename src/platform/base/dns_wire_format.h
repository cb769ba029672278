#pragma once
// The DNS message format, reduced to what the client needs: one question
// for an IPv4 address (type A, class IN) and the IPv4 addresses of the A
// records of an answer.  Pure functions: no I/O, no state.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavro {

using Ipv4 = std::array<std::uint8_t, 4>;

// A standard query with recursion desired for the A record of `name`.
// Trailing dots are dropped; none when a label is empty or longer than 63
// bytes.
std::optional<std::vector<std::uint8_t>> build_dns_query(std::string_view name, std::uint16_t id);

// The addresses of the answer's A records with 4 bytes of data, in record
// order.  Never fails: reading stops where the message cannot be read and
// what was found so far is returned.  Header flags and the id are left to
// the caller.
std::vector<Ipv4> parse_dns_answer(std::span<const std::uint8_t> message);

}  // namespace kavro
