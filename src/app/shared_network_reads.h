#pragma once
// The four questions an app-state snapshot asks the DNS backend (on the
// relays?, interface, previous servers, current servers) all start from
// the same reads of the network: the default route, the NetworkManager
// connection on it and its servers, whether systemd-resolved runs and what
// it or /etc/resolv.conf holds.  Asked one after another they would run
// the same programs three or four times.
//
// share_network_reads wraps the Linux backend's host: while a
// NetworkReadScope is open on the calling thread, each of those reads is
// made once and its answer reused until the scope closes.  Every other
// operation, and every read outside a scope (switching the DNS, handing it
// back), goes to the wrapped host.
#include <memory>

#include "dns/linux_host.h"

namespace kavro {

class NetworkReadScope {
 public:
  NetworkReadScope();
  ~NetworkReadScope();
  NetworkReadScope(const NetworkReadScope&) = delete;
  NetworkReadScope& operator=(const NetworkReadScope&) = delete;

  struct Reads;

 private:
  std::unique_ptr<Reads> reads_;  // null when an outer scope is open
};

std::unique_ptr<LinuxHost> share_network_reads(std::unique_ptr<LinuxHost> host);

}  // namespace kavro
