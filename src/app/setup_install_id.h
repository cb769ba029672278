#pragma once
// The installation identifier: 16 random bytes as 32 lower-case
// hexadecimal digits, made once, at the first start.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

using InstallBytes = std::array<std::uint8_t, 16>;

// 16 bytes read from `source` (a read cut by a signal is repeated; an end
// before 16 bytes is a failure); none when it cannot be opened or read.
std::optional<InstallBytes> random_install_bytes(const char* source = "/dev/urandom");

// When the random source fails: the time in nanoseconds since the epoch
// (16 bytes, least significant first; 0 before the epoch) and the process
// id (4 bytes, least significant first), hashed twice with SipHash-1-3
// under two different fresh keys; the hashes fill bytes 0-7 and 8-15,
// least significant byte first.
InstallBytes hashed_install_bytes();

// SipHash-1-3 of `data` under the key (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// Two lower-case hexadecimal digits per byte, in byte order.
std::string install_id_text(const InstallBytes& bytes);

// A new identifier: random bytes, else the hashed ones.
std::string new_install_id();

}  // namespace kavro
