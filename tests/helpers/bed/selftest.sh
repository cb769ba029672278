#!/usr/bin/env bash
# Checks that the bed really brings up what it promises, with the real
# programs.  Runs inside bed.sh:  bed.sh MODE [options] -- selftest.sh CASE
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# eq DESCRIPTION ACTUAL EXPECTED
eq() {
  if [ "$2" != "$3" ]; then
    fail "$1: got '$2', expected '$3'"
  fi
}
# ok DESCRIPTION CMD...: the command succeeds.
ok() {
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$what: '$*' exited $?"
}
# status DESCRIPTION EXPECTED CMD...: the command's exit status.
status() {
  local what=$1 want=$2 got=0
  shift 2
  "$@" >/dev/null 2>&1 || got=$?
  eq "$what (exit status of $*)" "$got" "$want"
}
lookup() { getent hosts "$1" | awk '{print $1}' | head -n1; }
ask() { "$BED_DNSQ" "$@" 2>/dev/null | head -n1; }
nameservers() { awk '/^nameserver/ {print $2}' /etc/resolv.conf | paste -sd, -; }
# wait_for SECONDS CMD...: NetworkManager writes resolv.conf a moment after
# it answers, so poll (bounded) before checking.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
# NetworkManager 1.42 loses the lease's DNS servers when a reapply follows
# a lease too closely: wait until the last one is a second old.
lease_settled() { "$BED_DIR/nm_lease.py" --wait 30 "$BED_LOGS/NetworkManager.log" "$BED_DEV" 1; }
tcp_open() { timeout 3 bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; }

case_common() {
  eq "the device carries the default route" \
    "$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") print $(i + 1)}')" "$BED_DEV"
  eq "nothing but the bed's devices" "$(ip -o link show | awk -F': ' '{print $2}' | cut -d@ -f1 | sort | paste -sd' ' -)" \
    "$BED_DEV lo $BED_PEER"
  eq "the network's DNS server answers" "$(ask "$BED_NETWORK_DNS" "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"
  eq "the network's DNS server answers the probe genuinely" \
    "$(ask "$BED_NETWORK_DNS" "$BED_PROBE_DOMAIN")" "$BED_PROBE_ANSWER"
  eq "8.8.8.8 stands in for a public resolver" "$(ask 8.8.8.8 "$BED_WHOAMI")" "$BED_WHOAMI_PUBLIC"
  eq "1.1.1.1 stands in for a public resolver" "$(ask 1.1.1.1 "$BED_WHOAMI")" "$BED_WHOAMI_PUBLIC"
  eq "a CNAME is followed" "$(ask "$BED_NETWORK_DNS" "$BED_CNAME")" "$BED_WHOAMI_NETWORK"
  status "a name that does not exist" 1 "$BED_DNSQ" "$BED_NETWORK_DNS" "$BED_NXDOMAIN" 1
  eq "the relays are listed" "$BED_RELAYS" "$BED_RELAY1,$BED_RELAY2"
}

case_plain() {
  case_common
  eq "resolv.conf names the network's server" "$(nameservers)" "$BED_NETWORK_DNS"
  eq "getent goes to the network's server" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"
  eq "relay 1 answers genuinely" "$(ask "$BED_RELAY1" "$BED_PROBE_DOMAIN")" "$BED_PROBE_ANSWER"
  eq "relay 2 answers genuinely" "$(ask "$BED_RELAY2" "$BED_PROBE_DOMAIN")" "$BED_PROBE_ANSWER"
  eq "relay 1 tells who it is" "$(ask "$BED_RELAY1" "$BED_WHOAMI")" "$BED_WHOAMI_RELAY1"
  eq "relay 2 tells who it is" "$(ask "$BED_RELAY2" "$BED_WHOAMI")" "$BED_WHOAMI_RELAY2"
  status "a genuine relay has nothing on the alternate port" 2 "$BED_DNSQ" "$BED_RELAY1:$BED_ALT_PORT" "$BED_PROBE_DOMAIN" 0.5
  ok "relay 1 accepts TCP 80" tcp_open "$BED_RELAY1" 80
  ok "relay 1 accepts TCP 53" tcp_open "$BED_RELAY1" 53
  status "systemd-resolved reads as not active" 3 systemctl is-active systemd-resolved
  eq "systemctl says inactive" "$(systemctl is-active systemd-resolved)" inactive

  # Changing resolv.conf inside the bed steers lookups (the machine's own
  # file is checked by bed.sh after the run).
  printf 'nameserver %s\n' "$BED_RELAY2" >/etc/resolv.conf.new
  mv -f /etc/resolv.conf.new /etc/resolv.conf
  eq "getent follows the rewritten file" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_RELAY2"
  ln -sf /run/bed-resolv.conf /etc/resolv.conf
  printf 'nameserver 8.8.8.8\n' >/run/bed-resolv.conf
  eq "getent follows a symbolic link" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_PUBLIC"
}

case_relay_kinds() { # run with --relays fake,silent
  eq "a fake relay answers with a stand-in" "$(ask "$BED_RELAY1" "$BED_PROBE_DOMAIN")" "$BED_FAKE_ANSWER"
  eq "a fake relay answers any name with a stand-in" "$(ask "$BED_RELAY1" example.org)" "$BED_FAKE_ANSWER"
  status "a fake relay has nothing on the alternate port" 2 "$BED_DNSQ" "$BED_RELAY1:$BED_ALT_PORT" "$BED_PROBE_DOMAIN" 0.5
  ok "a fake relay accepts TCP 80" tcp_open "$BED_RELAY1" 80
  status "a silent relay stays silent on 53" 2 "$BED_DNSQ" "$BED_RELAY2" "$BED_PROBE_DOMAIN" 0.5
  status "a silent relay stays silent on the alternate port" 2 "$BED_DNSQ" "$BED_RELAY2:$BED_ALT_PORT" "$BED_PROBE_DOMAIN" 0.5
  status "a silent relay refuses TCP 80" 1 tcp_open "$BED_RELAY2" 80
}

case_relay_alt() { # run with --relays alt,real
  eq "an alternate-port relay is fake on 53" "$(ask "$BED_RELAY1" "$BED_PROBE_DOMAIN")" "$BED_FAKE_ANSWER"
  eq "an alternate-port relay is genuine on the alternate port" \
    "$(ask "$BED_RELAY1:$BED_ALT_PORT" "$BED_PROBE_DOMAIN")" "$BED_PROBE_ANSWER"
  eq "its alternate port tells who it is" "$(ask "$BED_RELAY1:$BED_ALT_PORT" "$BED_WHOAMI")" "$BED_WHOAMI_ALT1"
  eq "the other relay is genuine" "$(ask "$BED_RELAY2" "$BED_PROBE_DOMAIN")" "$BED_PROBE_ANSWER"
}

case_resolved() { # run with --relays real,alt
  case_common
  eq "systemctl says active" "$(systemctl is-active systemd-resolved)" active
  eq "resolv.conf points at the stub" "$(nameservers)" 127.0.0.53
  eq "the link starts with the network's server" "$(resolvectl dns "$BED_DEV")" "Link 3 ($BED_DEV): $BED_NETWORK_DNS"
  eq "getent goes through the stub to the network" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"

  ok "resolvectl dns sets the relays" resolvectl dns "$BED_DEV" "$BED_RELAY1" "$BED_RELAY2"
  ok "resolvectl domain sets the routing domain" resolvectl domain "$BED_DEV" '~.'
  eq "the link lists the relays" "$(resolvectl dns "$BED_DEV")" "Link 3 ($BED_DEV): $BED_RELAY1 $BED_RELAY2"
  eq "the link lists the routing domain" "$(resolvectl domain "$BED_DEV")" "Link 3 ($BED_DEV): ~."
  eq "getent reaches relay 1" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_RELAY1"
  ok "resolvectl flush-caches" resolvectl flush-caches

  ok "resolvectl dns with a port" resolvectl dns "$BED_DEV" "$BED_RELAY1:$BED_ALT_PORT"
  eq "the link lists the port" "$(resolvectl dns "$BED_DEV")" "Link 3 ($BED_DEV): $BED_RELAY1:$BED_ALT_PORT"

  ok "resolvectl revert" resolvectl revert "$BED_DEV"
  eq "revert empties the link" "$(resolvectl dns "$BED_DEV")" "Link 3 ($BED_DEV):"
  eq "revert drops the routing domain" "$(resolvectl domain "$BED_DEV")" "Link 3 ($BED_DEV):"
  # No global or fallback servers: a link left empty resolves nothing.
  eq "after revert getent finds nothing" "$(lookup "$BED_WHOAMI")" ""
  ok "resolvectl dns sets the public resolvers" resolvectl dns "$BED_DEV" 8.8.8.8 1.1.1.1
  eq "getent reaches the public stand-in" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_PUBLIC"
  status "resolvectl on a device that does not exist" 1 resolvectl dns nosuchdev0 "$BED_RELAY1"

  # Relay 2 (run with --relays real,alt) answers genuinely on the alternate
  # port only, through resolved as well.
  ok "resolvectl dns to the alternate port" resolvectl dns "$BED_DEV" "$BED_RELAY2:$BED_ALT_PORT"
  ok "resolvectl flush-caches" resolvectl flush-caches
  eq "getent reaches the alternate port" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_ALT2"
}

case_resolved_states() {
  eq "systemctl says active" "$(systemctl is-active systemd-resolved)" active
  local state
  for state in activating deactivating; do
    printf '%s\n' "$state" >"$BED_SYSTEMCTL_ANSWERS/systemd-resolved"
    eq "systemctl can say $state" "$(systemctl is-active systemd-resolved)" "$state"
    status "systemctl exits 3 for $state" 3 systemctl is-active systemd-resolved
  done
  rm -f "$BED_SYSTEMCTL_ANSWERS/systemd-resolved"
  eq "systemctl says active again" "$(systemctl is-active systemd-resolved.service)" active
}

case_both() {
  case_common
  eq "resolv.conf is the link to the stub" "$(readlink /etc/resolv.conf)" ../run/systemd/resolve/stub-resolv.conf
  eq "resolv.conf points at the stub" "$(nameservers)" 127.0.0.53
  eq "the device's profile" "$(nmcli -g GENERAL.CON-UUID device show "$BED_DEV")" "$BED_NM_UUID"
  eq "systemd-resolved reads as active" "$(systemctl is-active systemd-resolved)" active
  eq "NetworkManager handed the lease's server to the link" "$(resolvectl dns "$BED_DEV")" \
    "Link 3 ($BED_DEV): $BED_NETWORK_DNS"
  eq "getent goes through the stub to the network" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"

  ok "nmcli connection modify" nmcli connection modify "$BED_NM_UUID" ipv4.dns "$BED_RELAYS" \
    ipv4.ignore-auto-dns yes ipv6.ignore-auto-dns yes
  ok "nmcli device reapply" nmcli device reapply "$BED_DEV"
  wait_for 5 sh -c "resolvectl dns $BED_DEV | grep -q $BED_RELAY1"
  eq "NetworkManager handed the relays to the link" "$(resolvectl dns "$BED_DEV")" \
    "Link 3 ($BED_DEV): $BED_RELAY1 $BED_RELAY2"
  eq "getent reaches relay 1" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_RELAY1"
  eq "resolv.conf is still the link" "$(readlink /etc/resolv.conf)" ../run/systemd/resolve/stub-resolv.conf
}

case_desktop_user() { # run with --polkit desktop, in mode both
  local uuid=$BED_NM_UUID
  ok "the user may change the profile" "$BED_AS_USER" nmcli connection modify "$uuid" ipv4.dns "$BED_RELAYS"
  ok "the user may reapply it" "$BED_AS_USER" nmcli device reapply "$BED_DEV"
  local out
  out=$("$BED_AS_USER" resolvectl dns "$BED_DEV" "$BED_RELAY1" 2>&1)
  eq "systemd-resolved asks the user for an administrator" "$out" \
    "Failed to set DNS configuration: Interactive authentication required."
  status "pkexec without an agent exits 127" 127 "$BED_AS_USER" /usr/bin/pkexec /bin/true
}

case_nm() {
  case_common
  local uuid
  uuid=$(nmcli -g GENERAL.CON-UUID device show "$BED_DEV")
  eq "the device's profile" "$uuid" "$BED_NM_UUID"
  eq "the profile's DNS fields at first" \
    "$(nmcli -g ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns connection show "$uuid" | paste -sd'|' -)" "|no|no"
  eq "resolv.conf has the lease's server" "$(nameservers)" "$BED_NETWORK_DNS"
  eq "getent goes to the network's server" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"
  status "systemd-resolved reads as not active" 3 systemctl is-active systemd-resolved
  eq "NetworkManager reads as active" "$(systemctl is-active NetworkManager)" active

  ok "nmcli connection modify" nmcli connection modify "$uuid" ipv4.dns "$BED_RELAYS" \
    ipv4.ignore-auto-dns yes ipv6.ignore-auto-dns yes
  eq "the profile's devices" "$(nmcli -g GENERAL.DEVICES connection show "$uuid")" "$BED_DEV"
  ok "nmcli device reapply" nmcli device reapply "$BED_DEV"
  eq "the profile's DNS fields read back" \
    "$(nmcli -g ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns connection show "$uuid" | paste -sd'|' -)" \
    "$BED_RELAYS|yes|yes"
  wait_for 5 grep -q "^nameserver $BED_RELAY1" /etc/resolv.conf
  eq "resolv.conf lists the relays" "$(nameservers)" "$BED_RELAYS"
  eq "getent reaches relay 1" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_RELAY1"

  # Back to the network's servers: an empty list without ignore-auto-dns.
  ok "the lease after the reapply settles" lease_settled
  ok "nmcli connection modify back" nmcli connection modify "$uuid" ipv4.dns "" \
    ipv4.ignore-auto-dns no ipv6.ignore-auto-dns no
  ok "nmcli device reapply" nmcli device reapply "$BED_DEV"
  wait_for 5 grep -q "^nameserver $BED_NETWORK_DNS" /etc/resolv.conf
  eq "resolv.conf has the lease's server again" "$(nameservers)" "$BED_NETWORK_DNS"
  eq "getent goes to the network's server again" "$(lookup "$BED_WHOAMI")" "$BED_WHOAMI_NETWORK"

  ok "the lease after the reapply settles" lease_settled
  ok "nmcli connection up" nmcli connection up "$uuid"
  status "an unknown profile" 10 nmcli -g connection.uuid connection show 00000000-0000-0000-0000-000000000000
  status "a device without a profile" 10 nmcli -g GENERAL.CON-UUID device show nosuchdev0
}

case_polkit_allow() { # run with --polkit allow
  local out
  # shellcheck disable=SC2016 # expanded by the inner shell
  out=$("$BED_AS_USER" /usr/bin/pkexec /usr/bin/env BED_PASSED=yes /bin/sh -c \
    'echo "$(/usr/bin/id -u) $BED_PASSED $PATH"')
  eq "pkexec runs as root with what env passed, on pkexec's PATH" "$out" \
    "0 yes /usr/sbin:/usr/bin:/sbin:/bin:/root/bin"
  status "pkexec passes the command's exit status on" 3 "$BED_AS_USER" /usr/bin/pkexec /bin/sh -c 'exit 3'
  status "a command missing under pkexec exits 127" 127 "$BED_AS_USER" /usr/bin/pkexec /bin/sh -c 'no-such-command-here'
  eq "the user is not root" "$("$BED_AS_USER" /usr/bin/id -u)" 1000
  status "the user cannot write /etc/resolv.conf" 2 "$BED_AS_USER" /bin/sh -c ': >/etc/resolv.conf'
  ok "root can write through pkexec" "$BED_AS_USER" /usr/bin/pkexec /bin/sh -c \
    'printf "nameserver 8.8.8.8\n" >/etc/resolv.conf'
  eq "the write landed" "$(nameservers)" 8.8.8.8
}

case_polkit_refuse() { # run with --polkit refuse
  status "a refused pkexec exits 127" 127 "$BED_AS_USER" /usr/bin/pkexec /bin/true
  eq "a refused pkexec changes nothing" "$(nameservers)" "$BED_NETWORK_DNS"
}

case_polkit_password() { # run with --polkit password, in mode resolved
  local out
  ok "the user's resolvectl dns goes through once the password is given" \
    "$BED_AS_USER" resolvectl dns -- "$BED_DEV" "$BED_RELAY1"
  eq "the link has the user's server" "$(resolvectl dns -- "$BED_DEV")" "Link 3 ($BED_DEV): $BED_RELAY1"
  eq "pkexec runs the command as root" "$("$BED_AS_USER" /usr/bin/pkexec /usr/bin/id -u)" 0
  touch "$BED_POLKIT_REFUSE"
  out=$("$BED_AS_USER" resolvectl revert -- "$BED_DEV" 2>&1)
  eq "a refused prompt: systemd-resolved says no" "$out" "Failed to revert interface configuration: Access denied"
  eq "a refused prompt changes nothing" "$(resolvectl dns -- "$BED_DEV")" "Link 3 ($BED_DEV): $BED_RELAY1"
  status "a refused prompt: pkexec exits 127" 127 "$BED_AS_USER" /usr/bin/pkexec /bin/true
  rm "$BED_POLKIT_REFUSE"
  ok "the next prompt is answered again" "$BED_AS_USER" resolvectl revert -- "$BED_DEV"
  eq "the revert went through" "$(resolvectl dns -- "$BED_DEV")" "Link 3 ($BED_DEV):"
}

case_pkexec_dismissed() { # run with --pkexec dismissed
  status "a dismissed dialog exits 126" 126 "$BED_AS_USER" /usr/bin/pkexec /bin/true
  status "pkexec is the stand-in for root too" 126 /usr/bin/pkexec /bin/true
}

[ $# -eq 1 ] || { echo "usage: selftest.sh CASE" >&2; exit 2; }
"case_$1"
if [ $failures -ne 0 ]; then
  echo "$1: $failures check(s) failed" >&2
  exit 1
fi
echo "$1: all checks passed"
