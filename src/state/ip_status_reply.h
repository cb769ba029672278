#pragma once
// The reply to GET /api/dns/ips as the client holds it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/account_records.h"

namespace kavro {

struct ClientIpStatus {
  bool is_owned_by_you = false;
  bool is_permanent = false;
  bool added_by_another_user = false;  // false whenever is_owned_by_you is true
  bool operator==(const ClientIpStatus&) const = default;
};

struct IpStatusReply {
  ClientIpStatus client_ip_status;
  std::string client_ip;
  std::optional<std::string> locked_notice;
  std::optional<PlanInfo> plan;
  std::string exit_hub;
  std::vector<ExitHub> exit_hubs;
  bool exit_hub_can_switch = false;
  std::vector<IpEntry> ips;
  std::uint32_t max_allowed = 0;
  std::vector<ServiceNotice> notices;
  bool operator==(const IpStatusReply&) const = default;
};

}  // namespace kavro
