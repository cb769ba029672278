#pragma once
// Which servers of a backup may be handed to a program, and whether a list
// names a relay: shared by the switch and its hand-back strategies.
#include <algorithm>
#include <string>
#include <vector>

#include "state/dns_backup.h"

namespace kavro::backend_servers {

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> public_resolvers();

// The servers of a backup that may be handed to a program: addresses only
// (the file may have been edited), and no relay.
std::vector<std::string> restorable(const std::vector<std::string>& servers, const DnsBackup& backup);

bool names_a_relay(const std::vector<std::string>& servers, const DnsBackup& backup);

}  // namespace kavro::backend_servers
