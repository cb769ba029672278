#pragma once
// The DHCP lease of the bed's device as NetworkManager 1.42 reports it in
// the bed's log ($BED_LOGS/NetworkManager.log, readable by the bed's user).
//
// A reapply (or bringing the connection up) restarts DHCP on the device,
// and a second reapply that gives the DNS back to the lease too soon after
// the first one's lease leaves the device without any DNS server (see
// dns/linux_backend.h).  The client waits for that moment itself, but only
// within one run; tests that change the device from several runs in a row
// wait for it here: until the transaction started by the last change has
// its lease and that lease is old enough.  Neither nmcli nor the bus tells
// a lease under way from a finished one (the device stays connected and
// keeps the old lease's options until the new one comes), the log does.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace kavro::bed {

struct NmLease {
  bool pending = false;                                     // a transaction began after the last lease
  std::optional<std::chrono::system_clock::time_point> at;  // the last lease
};

// What the log says of `dev`'s DHCP: each line starts with the time,
// "<info>  [1797241008.5870] ...".
inline NmLease nm_lease_from_log(const std::string& text, const std::string& dev) {
  const std::string reapply = "op=\"device-reapply\" interface=\"" + dev + "\"";
  const std::string begins = "dhcp4 (" + dev + "): activation: beginning transaction";
  const std::string leased = "dhcp4 (" + dev + "): state changed new lease";
  NmLease lease;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(leased) != std::string::npos) {
      const auto open = line.find('[');
      if (open == std::string::npos) continue;
      const double seconds = std::strtod(line.c_str() + open + 1, nullptr);
      lease.at = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
      lease.pending = false;
    } else if (line.find(begins) != std::string::npos ||
               (line.find(reapply) != std::string::npos &&
                (line.find("args=\"ipv4.") != std::string::npos || line.find(",ipv4.") != std::string::npos))) {
      // A reapply that changes the profile's IPv4 settings restarts DHCP a
      // moment after it answers; one that changes nothing does not.
      lease.pending = true;
    }
  }
  return lease;
}

inline NmLease nm_lease(const std::string& dev) {
  const char* logs = std::getenv("BED_LOGS");
  std::ifstream in(std::string(logs ? logs : "") + "/NetworkManager.log");
  std::stringstream text;
  text << in.rdbuf();
  return nm_lease_from_log(text.str(), dev);
}

// Waits until `dev` has a lease that came after its last change and is at
// least `quiet` old: a second is enough for the next lease to fall in a
// later second of NetworkManager's clock than this one (the log's time is
// the moment the lease was taken in, never before its stamp).  False when
// no such lease comes within `limit`.
inline bool wait_for_settled_lease(const std::string& dev,
                                   std::chrono::milliseconds quiet = std::chrono::milliseconds(1000),
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const NmLease lease = nm_lease(dev);
    if (!lease.pending && lease.at) {
      const auto ready = *lease.at + quiet;
      const auto now = std::chrono::system_clock::now();
      if (now >= ready) return true;
      std::this_thread::sleep_for(ready - now);
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kavro::bed
