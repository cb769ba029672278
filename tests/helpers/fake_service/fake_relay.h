#pragma once
// A stand-in relay: DNS over TCP on one loopback address, answering every
// query as told (with A records, a wrong id, silence, or a connection
// closed after the length bytes).  Runs on a thread of its own.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavro::testing {

class FakeRelay {
 public:
  enum class Mode { Answer, WrongId, Stall, CloseAfterLength };
  FakeRelay(std::string address, std::uint16_t port, Mode mode,
            std::vector<std::array<std::uint8_t, 4>> answers = {});
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;
  const std::string& address() const;
  // Connections accepted so far.
  std::size_t connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A DNS reply to `query` with the given A records.
std::vector<std::uint8_t> dns_reply(const std::vector<std::uint8_t>& query,
                                    const std::vector<std::array<std::uint8_t, 4>>& answers);

}  // namespace kavro::testing
