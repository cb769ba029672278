#pragma once
// Name lookup of the service client: the system resolver first (3 s),
// then every relay at once over DNS on TCP, then the last answer that
// worked for the name.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/blocking_pool.h"
#include "platform/http/http_client.h"
#include "platform/base/result.h"
#include "platform/base/runtime.h"

namespace kavro {

struct RelayResolverOptions {
  // The relays asked; the process-wide relay list when empty.
  std::function<std::vector<std::string>()> relays;
  std::uint16_t relay_port = 53;
  std::chrono::milliseconds system_limit{3000};
  std::chrono::milliseconds relay_limit{2500};
  // The system lookup, run on `lookup_pool`; getaddrinfo when empty.
  std::function<Result<std::vector<asio::ip::address>>(const std::string& host)> system_lookup;
  // A pool of the resolver's own, so that a lookup that hangs never holds
  // a thread that DNS switching waits for.  Made when empty.
  std::shared_ptr<BlockingPool> lookup_pool;
};

// Last answer that worked, per host name; in memory only.
struct LastGoodAnswers {
  std::mutex mutex;
  std::map<std::string, std::vector<asio::ip::address>> answers;
};

class RelayResolver : public HostResolver {
 public:
  explicit RelayResolver(RelayResolverOptions options = {});
  Task<Result<std::vector<asio::ip::address>>> resolve(std::string host) override;

 private:
  std::shared_ptr<const RelayResolverOptions> options_;
  std::shared_ptr<LastGoodAnswers> last_good_answers_;
};

// The system resolver's answer for host (IPv4 and IPv6, system order).
Result<std::vector<asio::ip::address>> system_lookup(const std::string& host);

// The relay phase: the first usable answer of any relay, or none.
Task<std::optional<std::vector<asio::ip::address_v4>>> resolve_via_relays(std::string host,
                                                                          std::vector<std::string> relays,
                                                                          std::uint16_t port,
                                                                          std::chrono::milliseconds limit);

// One relay's exchange over TCP, under `limit` as a whole; its A records
// outside 10.10.34.0/24, or none.
Task<std::optional<std::vector<asio::ip::address_v4>>> query_relay_over_tcp(
    std::string relay, std::shared_ptr<const std::vector<std::uint8_t>> query, std::uint16_t port,
    std::chrono::milliseconds limit);

}  // namespace kavro
