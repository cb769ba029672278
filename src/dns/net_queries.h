#pragma once
// Questions to the machine's network programs (ip, systemctl, nmcli).
// None of these report errors: a failure reads as absence.  No state, no
// locks; every call blocks until its programs have ended.
#include <optional>
#include <string>
#include <vector>

#include "dns/net_queries_parse.h"
#include "platform/result.h"

namespace kavro {

// True when `systemctl is-active systemd-resolved` exits 0 and prints
// exactly "active".
bool resolved_active();

// The device of the IPv4 default route with the lowest metric; none when
// there is no such route or its name would read as an option.
std::optional<std::string> default_route_device();

// The UUID of the NetworkManager connection active on `device`.
std::optional<std::string> nm_connection_uuid(const std::string& device);

// The DNS servers and ignore-auto flags of a NetworkManager connection; no
// servers and both flags false when nmcli fails.
NmDns nm_connection_dns(const std::string& uuid);

// Sets the connection's IPv4 DNS servers and both ignore-auto-dns flags,
// then reapplies it to its devices (or brings it up again when the
// reapply fails).  The error is nmcli's failure text.
Status nm_apply_dns(const std::string& uuid, const std::vector<std::string>& servers,
                    bool ignore_auto, bool ignore_auto6);

}  // namespace kavro
