#pragma once
// The UDP probe that tells whether the relays give a genuine answer from
// this network, or whether something on the way answers in their place
// (with addresses of 10.10.34.0/24) or swallows the question.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro {

// The alternate relay port, used when port 53 is intercepted.
inline constexpr std::uint16_t ALT_DNS_PORT = 53530;

enum class ProbeAnswer : std::uint8_t {
  Real = 0,    // a genuine answer came
  Fake = 1,    // only answers inside 10.10.34.0/24 came
  Silent = 2,  // no usable answer
};

// "Real", "Fake" or "Silent".
std::string_view probe_answer_name(ProbeAnswer answer);

// Whether an IPv4 address (a, b, c, d) lies in 10.10.34.0/24.
bool in_fake_range(std::uint8_t a, std::uint8_t b, std::uint8_t c);

struct ProbeSettings {
  std::string domain;                    // the name asked for
  std::chrono::milliseconds wait{2000};  // how long answers are awaited
};

// The built-in probe domain and the two-second wait.
ProbeSettings default_probe_settings();

// Asks relay:port for the probe domain over UDP and grades what comes back.
// Blocks for at most the wait; returns at once on a genuine answer.
ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port);
ProbeAnswer probe_relay(const std::string& relay, std::uint16_t port, const ProbeSettings& settings);

}  // namespace kavro
