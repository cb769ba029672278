#include "watch/watch_clock.h"

#include <sys/random.h>

#include <array>
#include <bit>

namespace kavro {

namespace {

class SteadyWatchClock final : public WatchClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  Task<void> sleep(duration d) override { co_await sleep_for(d); }
  Task<bool> sleep_or_wake(duration d, WakeSignal& wake) override { co_return co_await wake.wait_for(d); }
};

// SipHash with one compression and three finalization rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::array<unsigned char, 16>& message) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  auto word = [&](std::size_t at) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | message[at + static_cast<std::size_t>(i)];
    return w;
  };
  absorb(word(0));
  absorb(word(8));
  absorb(std::uint64_t{message.size()} << 56);
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct ThreadKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  ThreadKeys() {
    std::array<std::uint64_t, 2> keys{};
    if (getrandom(keys.data(), sizeof keys, 0) != static_cast<ssize_t>(sizeof keys)) {
      // No random source: the clock and the thread still vary the keys.
      keys[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      keys[1] = reinterpret_cast<std::uintptr_t>(this);
    }
    k0 = keys[0];
    k1 = keys[1];
  }
};

}  // namespace

std::shared_ptr<WatchClock> steady_watch_clock() { return std::make_shared<SteadyWatchClock>(); }

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) return 0;
  thread_local ThreadKeys keys;
  const std::uint64_t k0 = keys.k0++;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The time as a 16-byte little-endian number; its upper half stays zero
  // for centuries to come.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t low = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(low >> (8 * i));
  return siphash13(k0, keys.k1, bytes) % bound;
}

}  // namespace kavro
