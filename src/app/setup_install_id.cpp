#include "app/setup_install_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace kavro {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// A fresh 64-bit key half from the system's random device; the clock when
// that device cannot be used.
std::uint64_t fresh_key_half() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           0x9e3779b97f4a7c15ull;
  }
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<std::uint8_t>(data[i + b]);
    s.absorb(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[i])) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::optional<InstallBytes> random_install_bytes(const char* source) {
  int fd = ::open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  InstallBytes bytes{};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

InstallBytes hashed_install_bytes() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::string data;
  // The time as an unsigned 128-bit number, least significant byte first.
  const auto low = static_cast<std::uint64_t>(nanos);
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<char>(i < 8 ? (low >> (8 * i)) & 0xff : 0));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((pid >> (8 * i)) & 0xff));

  std::uint64_t first_key[2] = {fresh_key_half(), fresh_key_half()};
  std::uint64_t second_key[2] = {fresh_key_half(), fresh_key_half()};
  while (second_key[0] == first_key[0] && second_key[1] == first_key[1]) second_key[0] = fresh_key_half();
  const std::uint64_t hashes[2] = {siphash13(first_key[0], first_key[1], data),
                                   siphash13(second_key[0], second_key[1], data)};
  InstallBytes bytes{};
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 8; ++i) bytes[h * 8 + i] = static_cast<std::uint8_t>((hashes[h] >> (8 * i)) & 0xff);
  return bytes;
}

std::string install_id_text(const InstallBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::string new_install_id() {
  auto bytes = random_install_bytes();
  return install_id_text(bytes ? *bytes : hashed_install_bytes());
}

}  // namespace kavro
