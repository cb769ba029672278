#!/bin/sh
# usage: nm-lease-settled.sh LOG DEV SECONDS
# Succeeds when NetworkManager's log says that DEV has a DHCP lease that
# came after its last reapply of IPv4 settings or activation and is at least SECONDS old
# (see nm_lease.h: NetworkManager 1.42 loses the lease's DNS servers when a
# reapply follows a lease too closely).  For wait_until.
[ -r "$1" ] || exit 1
awk -v dev="$2" -v quiet="$3" -v now="$(date +%s.%N)" '
  index($0, "dhcp4 (" dev "): state changed new lease") {
    at = substr($0, index($0, "[") + 1) + 0; pending = 0; next
  }
  index($0, "op=\"device-reapply\" interface=\"" dev "\"") && $0 ~ /args="([^"]*,)?ipv4\./ { pending = 1 }
  index($0, "dhcp4 (" dev "): activation: beginning transaction") { pending = 1 }
  END { exit !(at > 0 && !pending && now >= at + quiet) }' "$1"
