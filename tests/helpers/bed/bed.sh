#!/usr/bin/env bash
# The system test bed: runs a command as root inside fresh private
# namespaces with real NetworkManager, systemd-resolved, polkit and DNS
# relays, and leaves the machine's own network and /etc/resolv.conf alone.
#
# usage: bed.sh MODE [options] -- CMD [ARG...]
# See README.md next to this script for the modes, options and variables.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  cat >&2 <<'EOF'
usage: bed.sh nm|resolved|both|plain [options] -- CMD [ARG...]
options:
  --relays KIND[,KIND]    relay 1 and 2: real, fake, alt or silent (default real)
  --polkit allow|refuse|desktop|password
                          start polkitd with a rule for the unprivileged user
  --pkexec dismissed      /usr/bin/pkexec is a stand-in that exits 126
  --probe-domain NAME     the name the relays answer for (default probe.kavro.example)
  --timeout SECONDS       bound for the whole run (default 240)
  --cache DIR             where fetch.sh unpacks the packages (default /var/cache/kavro-testbed)
  --keep-logs DIR         copy the bed's logs there after the run
  --watch FILE            also fail (99) when this file of the machine changes
  --lease TIME            DHCP lease time of the network (nm, both): 1h (default) or infinite
  --second-link           a second DHCP device dum1 with its own DNS server (nm, both)
  --ipv6-dns              the profile has a static IPv6 address and DNS server (nm, both)
EOF
  exit 2
}

# ---------------------------------------------------------------- outside ---
outer() {
  [ $# -ge 1 ] || usage
  local mode=$1
  shift
  case $mode in nm | resolved | both | plain) ;; *) usage ;; esac
  local relays=real polkit=none pkexec=real probe=probe.kavro.example
  local limit=240 cache=/var/cache/kavro-testbed keep_logs=
  local watched=(/etc/resolv.conf)
  local lease=1h second_link=no ipv6_dns=no
  while [ $# -gt 0 ]; do
    case $1 in
      --relays) relays=$2; shift 2 ;;
      --polkit) polkit=$2; shift 2 ;;
      --pkexec) pkexec=$2; shift 2 ;;
      --probe-domain) probe=$2; shift 2 ;;
      --timeout) limit=$2; shift 2 ;;
      --cache) cache=$2; shift 2 ;;
      --keep-logs) keep_logs=$2; shift 2 ;;
      --watch) watched+=("$2"); shift 2 ;;
      --lease) lease=$2; shift 2 ;;
      --second-link) second_link=yes; shift ;;
      --ipv6-dns) ipv6_dns=yes; shift ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  [ $# -ge 1 ] || usage
  case $polkit in none | allow | refuse | desktop | password) ;; *) usage ;; esac
  case $pkexec in real | dismissed) ;; *) usage ;; esac
  case $lease in 1h | infinite) ;; *) usage ;; esac
  if [ "$lease" != 1h ] || [ "$second_link" = yes ] || [ "$ipv6_dns" = yes ]; then
    case $mode in nm | both) ;; *) usage ;; esac
  fi
  local k kinds
  IFS=, read -r -a kinds <<<"$relays"
  # shellcheck disable=SC2015 # usage exits: it runs only when a test fails
  [ ${#kinds[@]} -ge 1 ] && [ ${#kinds[@]} -le 2 ] || usage
  for k in "${kinds[@]}"; do
    case $k in real | fake | alt | silent) ;; *) usage ;; esac
  done
  if [ "$(id -u)" -ne 0 ]; then
    cannot_run "the test bed needs root"
  fi
  # Whether they do is asked once a boot (the answer lives in /run, which
  # the next boot empties): each probe makes a network namespace, and beds
  # start by dozens.
  local why probed=/run/kavro-testbed.namespaces-work
  if [ ! -e "$probed" ]; then
    if ! why=$(namespaces_work 2>&1); then
      cannot_run "private namespaces with overlay mounts do not work here: $why"
    fi
    touch "$probed" 2>/dev/null || true
  fi

  # The packages, unless a fetch.sh before this one unpacked them whole
  # (it marks that last).
  if [ "$mode" != plain ] && { [ ! -f "$cache/.unpacked" ] || [ ! -x "$cache/root/usr/sbin/NetworkManager" ] ||
    [ ! -x "$cache/root/usr/lib/systemd/systemd-resolved" ]; }; then
    "$here/fetch.sh" "$cache"
  fi

  local before route_before
  before=$(host_file_state "${watched[@]}")
  route_before=$(ip -4 route show default 2>/dev/null || true)

  local work
  work=$(mktemp -d /tmp/kavro-bed.XXXXXX)
  chmod 0755 "$work"  # the unprivileged user of the bed reaches its home below
  mkdir -p "$work/t" "$work/logs"
  local rc=0
  timeout --kill-after=10 "$limit" \
    unshare --mount --net --pid --fork --kill-child --propagation private --mount-proc \
    env BED_MODE="$mode" BED_RELAY_KINDS="$relays" BED_POLKIT="$polkit" BED_PKEXEC="$pkexec" \
    BED_PROBE_DOMAIN="$probe" BED_CACHE="$cache" BED_WORK="$work" \
    BED_LEASE="$lease" BED_SECOND_LINK="$second_link" BED_IPV6_DNS_ON="$ipv6_dns" \
    "$here/bed.sh" __inside "$@" || rc=$?
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "bed.sh: the run did not end within ${limit}s" >&2
  fi
  if [ $rc -ne 0 ] && [ $rc -ne 1 ]; then
    # Exit 1 is the usual "test failed": its output says why.  Anything
    # else may be the bed itself, so show the tail of its logs.
    # (The DNS servers' query logs stay out of this; --keep-logs has them.)
    for f in "$work"/logs/bed.log "$work"/logs/*.err "$work"/logs/NetworkManager.log \
      "$work"/logs/systemd-resolved.log "$work"/logs/polkitd.log; do
      [ -s "$f" ] || continue
      echo "---- bed log $(basename "$f") (last lines) ----" >&2
      tail -n 12 "$f" >&2
    done
  fi
  if [ -n "$keep_logs" ]; then
    mkdir -p "$keep_logs"
    cp -a "$work/logs/." "$keep_logs/" 2>/dev/null || true
  fi
  rm -rf "$work"

  local after route_after
  after=$(host_file_state "${watched[@]}")
  route_after=$(ip -4 route show default 2>/dev/null || true)
  if [ "$before" != "$after" ]; then
    echo "bed.sh: FATAL: a file of the machine changed during the run: ${watched[*]}" >&2
    echo "  before: $before" >&2
    echo "  after:  $after" >&2
    exit 99
  fi
  if [ "$route_before" != "$route_after" ]; then
    echo "bed.sh: FATAL: the machine's default route changed during the run" >&2
    exit 99
  fi
  exit $rc
}

# The bed cannot come up on this machine: skipped (77) where a developer
# runs the tests, a failure in CI, which must run every test.
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "bed.sh: FAILED: $1 (CI=true: the system tests must run here)" >&2
    exit 1
  fi
  echo "bed.sh: skipped: $1" >&2
  exit 77
}

# Whether unshare gives a private mount and network namespace in which an
# overlay can be mounted.
namespaces_work() {
  command -v unshare >/dev/null || { echo "unshare is missing"; return 1; }
  local probe
  probe=$(mktemp -d /tmp/kavro-bed-probe.XXXXXX)
  local rc=0
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --net --propagation private sh -c '
    mount -t tmpfs probe "$1" && mkdir "$1/l" "$1/u" "$1/w" "$1/m" &&
    mount -t overlay probe -o "lowerdir=$1/l,upperdir=$1/u,workdir=$1/w" "$1/m"' sh "$probe" 2>&1 || rc=$?
  rmdir "$probe" 2>/dev/null || true
  return $rc
}

# What files are on the machine: link targets and content checksums (one
# sha256sum for all of them).
host_file_state() {
  local f present=()
  for f in "$@"; do
    printf '%s=' "$f"
    if [ -L "$f" ]; then
      printf 'link:%s,' "$(readlink "$f")"
    fi
    if [ -e "$f" ]; then
      present+=("$f")
      printf 'present '
    else
      printf 'missing '
    fi
  done
  if [ ${#present[@]} -gt 0 ]; then
    # shellcheck disable=SC2046 # split on purpose: sums and names, in a line
    printf '%s ' $(sha256sum -- "${present[@]}")
  fi
}

# ----------------------------------------------------------------- inside ---
# Fixed addresses of the bed (documentation and private ranges; nothing
# leaves the namespace, which has no link to the outside).
DEV=dum0
PEER=peer0
ROUTER=192.0.2.1
DEV_ADDR=192.0.2.2
RELAY1=198.51.100.1
RELAY2=198.51.100.2
PROBE_ANSWER=198.51.100.200
FAKE_ANSWER=10.10.34.34
WHOAMI=whoami.bed.test
CNAME=alias.bed.test
NXNAME=nx.bed.test
WHOAMI_NETWORK=203.0.113.10
WHOAMI_RELAY1=203.0.113.11
WHOAMI_RELAY2=203.0.113.12
WHOAMI_ALT1=203.0.113.21
WHOAMI_ALT2=203.0.113.22
WHOAMI_PUBLIC=203.0.113.8
# --second-link: dum1, its peer peer1 the router of another network with
# its own DHCP and DNS server.
DEV2=dum1
PEER2=peer1
ROUTER2=100.64.0.1
WHOAMI_SECOND=203.0.113.30
# --ipv6-dns: the profile's static IPv6 address, gateway and DNS server.
DEV_ADDR6=fd00:b::2
ROUTER6=fd00:b::1
IPV6_DNS=fd00:b::53
WHOAMI_IPV6=203.0.113.40
ALT_PORT=53530
POLKIT_REFUSE=/run/kavro-bed/polkit-refuse

log() { echo "bed: $*" >>"$LOGS/bed.log"; }
die() {
  echo "bed.sh: $*" >&2
  log "FAILED: $*"
  exit 98
}

# wait_until SECONDS DESCRIPTION CMD...: polls CMD every 0.1 s.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || die "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}

# Whether a name has an owner on the system bus: GetNameOwner fails while
# none has it (one process a poll, no pipe).
bus_has() {
  dbus-send --system --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner "string:$1" >/dev/null 2>&1
}

# wait_answers SECONDS DESCRIPTION SERVER[:PORT] NAME EXPECTED [SERVER NAME EXPECTED]...:
# until each server's first address for its name is the one expected (one
# dnsq.py asks them all).
wait_answers() {
  local limit=$1 what=$2 why
  shift 2
  why=$("$here/dnsq.py" --wait "$limit" "$@" 2>&1) || die "timed out after ${limit}s waiting for $what ($why)"
}

# dnsmasq serving fixed names only; no upstream, no hosts file, no daemon.
dns_server() { # dns_server NAME ADDR PORT WHOAMI PROBE [extra dnsmasq options]
  local name=$1 addr=$2 port=$3 who=$4 probe=$5
  shift 5
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
    --bind-interfaces --listen-address="$addr" --port="$port" --pid-file= \
    --user=root --group=root \
    --host-record="$WHOAMI,$who" --address="/$BED_PROBE_DOMAIN/$probe" \
    --address="/$NXNAME/" --cname="$CNAME,$WHOAMI" \
    --log-queries --log-facility="$LOGS/dns-$name.log" "$@" \
    2>>"$LOGS/dns-$name.err" &
}

# start_relay N ADDR KIND: starts relay N's DNS servers and adds its
# silent or accept-only sockets to `listeners` (one listen.py serves both
# relays').  The bed starts every server first and then waits for them all
# (relay_answers), so that their start-ups overlap.
listeners=()
start_relay() {
  local n=$1 addr=$2 kind=$3 who alt
  who=WHOAMI_RELAY$n
  who=${!who}
  alt=WHOAMI_ALT$n
  alt=${!alt}
  case $kind in
    real)
      dns_server "relay$n" "$addr" 53 "$who" "$PROBE_ANSWER"
      ;;
    fake | alt)
      dns_server "relay$n" "$addr" 53 "$FAKE_ANSWER" "$FAKE_ANSWER" --address="/#/$FAKE_ANSWER"
      if [ "$kind" = alt ]; then
        dns_server "relay$n-alt" "$addr" "$ALT_PORT" "$alt" "$PROBE_ANSWER"
      fi
      ;;
    silent)
      listeners+=(--udp-drop "$addr:53" --udp-drop "$addr:$ALT_PORT")
      return
      ;;
  esac
  listeners+=(--tcp-accept "$addr:80")
}

# What a relay of start_relay answers, as SERVER NAME EXPECTED for
# wait_answers, in relay_expect (nothing for a silent one).
relay_answers() { # relay_answers ADDR KIND
  local addr=$1 kind=$2
  case $kind in
    real) relay_expect=("$addr" "$BED_PROBE_DOMAIN" "$PROBE_ANSWER") ;;
    fake) relay_expect=("$addr" "$BED_PROBE_DOMAIN" "$FAKE_ANSWER") ;;
    alt)
      relay_expect=("$addr" "$BED_PROBE_DOMAIN" "$FAKE_ANSWER"
        "$addr:$ALT_PORT" "$BED_PROBE_DOMAIN" "$PROBE_ANSWER")
      ;;
    silent) relay_expect=() ;;
  esac
}

# add_system_user NAME HOME: a user the daemons drop to, when the machine
# has none of that name; into the overlay's passwd and group.
add_system_user() {
  getent passwd "$1" >/dev/null && return 0
  local id=990
  while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do
    id=$((id - 1))
  done
  echo "$1:x:$id:" >>/etc/group
  echo "$1:x:$id:$id::$2:/usr/sbin/nologin" >>/etc/passwd
}

# The ordinary user has uid 1000: the machine's, or one added here.  Its
# name goes to user_name.
add_uid_1000() {
  getent group 1000 >/dev/null || echo "bedrunner:x:1000:" >>/etc/group
  local entry
  if ! entry=$(getent passwd 1000); then
    entry="bedrunner:x:1000:1000::$1:/bin/sh"
    echo "$entry" >>/etc/passwd
  fi
  user_name=${entry%%:*}
}

# The checkout as CI lays it, in a folder that only root may enter,
# wherever this clone lies: a 0700 tmpfs over the checkout's parent, with
# every entry of that folder bound back in, so that root reaches every
# path as before and the bed's user none below it.  Whatever that user
# runs or reads must come from a copy it may read (BED_HOME).  Left out
# where the parent is / or holds the bed's own folder (a clone under
# /tmp), which the user must reach, and where the parent already is a
# folder of root's that no one else may enter (CI's own, say).
private_checkout() {
  local top parent entry mode owner
  top=$(cd "$here/../../.." && pwd)
  parent=$(dirname "$top")
  case "$BED_WORK/" in "$parent"/*) return 0 ;; esac
  [ "$parent" != / ] || return 0
  # An access list shows as a + after the mode.
  read -r mode _ owner _ < <(ls -ldn "$parent")
  [ "$mode $owner" != "drwx------ 0" ] || return 0
  local aside=$BED_WORK/t/parent
  mkdir "$aside"
  mount --rbind "$parent" "$aside"
  mount -t tmpfs -o mode=0700 bedparent "$parent"
  for entry in "$aside"/* "$aside"/.[!.]* "$aside"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    local name=${entry##*/}
    if [ -L "$entry" ]; then
      ln -s "$(readlink "$entry")" "$parent/$name"
    elif [ -d "$entry" ]; then
      mkdir "$parent/$name"
      mount --rbind "$entry" "$parent/$name"
    else
      touch "$parent/$name"
      mount --bind "$entry" "$parent/$name"
    fi
  done
}

inside() {
  # timeout(1) signals its whole process group when the bound is reached;
  # as PID 1 of the namespace this shell only sees it with a handler.
  trap 'echo "bed.sh: stopped by a signal" >&2; exit 143' TERM INT
  local work=$BED_WORK
  # Everything the bed writes lives on this tmpfs, gone with the namespace.
  mount -t tmpfs -o mode=0755 bedtmp "$work/t"
  LOGS=$work/logs
  local t=$work/t
  mkdir -p "$t/usr-layer/bin" "$t/etc-up" "$t/etc-work" "$t/var-up" "$t/var-work" \
    "$t/home" "$t/state"

  # /usr: the unpacked packages and the bed's stand-ins over the real tree.
  cp "$here/bin/systemctl" "$t/usr-layer/bin/systemctl"
  if [ "$BED_PKEXEC" = dismissed ]; then
    cp "$here/bin/pkexec-dismissed" "$t/usr-layer/bin/pkexec"
  fi
  local lower="$t/usr-layer"
  if [ "$BED_MODE" != plain ]; then
    lower="$lower:$BED_CACHE/root/usr"
  fi
  if [ "$BED_MODE" = nm ]; then
    # NetworkManager alone, as on a machine without systemd-resolved: the
    # bus has no way to start it (its activation file, which names
    # /bin/false, would cost two processes at every resolvectl call).
    mkdir -p "$t/usr-layer/share/dbus-1/system-services"
    mknod "$t/usr-layer/share/dbus-1/system-services/org.freedesktop.resolve1.service" c 0 0
  fi
  mount -t overlay bedusr -o "lowerdir=$lower:/usr" /usr
  mount -t overlay bedetc -o "lowerdir=/etc,upperdir=$t/etc-up,workdir=$t/etc-work" /etc
  mount -t overlay bedvar -o "lowerdir=/var/lib,upperdir=$t/var-up,workdir=$t/var-work" /var/lib
  mount -t tmpfs -o mode=0755 bedrun /run
  mkdir -p /run/dbus /run/systemd /run/lock /run/NetworkManager /run/user /run/kavro-bed/systemctl
  # X servers started in here keep their sockets apart from the machine's:
  # with process numbers of its own, the bed sees the machine's X lock files
  # in /tmp as stale (xserver.py --namespaced).
  # shellcheck disable=SC2174 # /tmp is there: -m applies to the one folder made
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 bedx11 /tmp/.X11-unix
  # So do session managers' ICE sockets; root owns the folder, as the
  # library expects of it whichever account listens there.
  # shellcheck disable=SC2174 # as above
  mkdir -p -m 1777 /tmp/.ICE-unix
  mount -t tmpfs -o mode=1777 bedice /tmp/.ICE-unix
  private_checkout
  # A sysfs of this network namespace; read-only so NetworkManager does not
  # wait for udev before it manages a device.
  mount -t sysfs -o ro sysfs /sys

  # The machine's resolver settings must not leak in: start from the bed's.
  rm -f /etc/resolv.conf
  printf 'nameserver %s\nsearch bed.test\noptions timeout:1 attempts:2\n' "$ROUTER" >/etc/resolv.conf
  if grep -q '^hosts:' /etc/nsswitch.conf 2>/dev/null; then
    sed -i 's/^hosts:.*/hosts:          files dns/' /etc/nsswitch.conf
  else
    echo 'hosts:          files dns' >>/etc/nsswitch.conf
  fi
  add_system_user systemd-resolve /run/systemd/resolve
  local user_name
  add_uid_1000 "$t/home"
  chown 1000:1000 "$t/home"
  chmod 0755 "$t"

  # Network: lo with the relays and the public resolvers, a veth pair whose
  # peer end is the router and the network's DHCP and DNS server.  One ip
  # for all of it (every process started costs, and beds start by dozens).
  local net="link set lo up
addr add $RELAY1/32 dev lo
addr add $RELAY2/32 dev lo
addr add 8.8.8.8/32 dev lo
addr add 1.1.1.1/32 dev lo
link add $DEV type veth peer name $PEER
addr add $ROUTER/24 dev $PEER
link set $PEER up
link set $DEV up"
  if [ "$BED_IPV6_DNS_ON" = yes ]; then
    sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 2>/dev/null || true
    net+="
addr add $ROUTER6/64 dev $PEER nodad
addr add $IPV6_DNS/64 dev $PEER nodad"
  fi
  if [ "$BED_SECOND_LINK" = yes ]; then
    net+="
link add $DEV2 type veth peer name $PEER2
addr add $ROUTER2/24 dev $PEER2
link set $PEER2 up
link set $DEV2 up"
  fi
  # NetworkManager takes a lease in nm and both modes; elsewhere the
  # device is configured here.
  if [ "$BED_MODE" != nm ] && [ "$BED_MODE" != both ]; then
    net+="
addr add $DEV_ADDR/24 dev $DEV
route add default via $ROUTER dev $DEV"
  fi
  ip -batch - <<<"$net" || die "the bed's network could not be laid out"

  dbus-daemon --system --fork --nopidfile 2>>"$LOGS/dbus.err" || die "dbus-daemon did not start"
  wait_until 10 "the system bus" bus_has org.freedesktop.DBus

  # DNS servers: the network's (with DHCP in nm mode), the public ones,
  # relays.  No ping before a DHCP offer: nothing else lives on the link,
  # and the check would hold every lease for seconds.
  local dhcp=()
  if [ "$BED_MODE" = nm ] || [ "$BED_MODE" = both ]; then
    # shellcheck disable=SC2054 # dnsmasq takes comma-separated values
    dhcp=("--dhcp-range=192.0.2.100,192.0.2.199,255.255.255.0,$BED_LEASE"
      --dhcp-option=option:router,"$ROUTER" --dhcp-option=option:dns-server,"$ROUTER"
      --dhcp-leasefile="$t/state/leases" --dhcp-authoritative --no-ping --log-dhcp)
  fi
  dns_server network "$ROUTER" 53 "$WHOAMI_NETWORK" "$PROBE_ANSWER" "${dhcp[@]}"
  dns_server public 8.8.8.8 53 "$WHOAMI_PUBLIC" "$PROBE_ANSWER" --listen-address=1.1.1.1
  if [ "$BED_SECOND_LINK" = yes ]; then
    dns_server second "$ROUTER2" 53 "$WHOAMI_SECOND" "$PROBE_ANSWER" \
      --dhcp-range=100.64.0.100,100.64.0.199,255.255.255.0,1h \
      --dhcp-option=option:router,"$ROUTER2" --dhcp-option=option:dns-server,"$ROUTER2" \
      --dhcp-leasefile="$t/state/leases2" --dhcp-authoritative --no-ping --log-dhcp
  fi
  if [ "$BED_IPV6_DNS_ON" = yes ]; then
    dns_server ipv6 "$IPV6_DNS" 53 "$WHOAMI_IPV6" "$PROBE_ANSWER"
  fi
  local kind1 kind2
  kind1=${BED_RELAY_KINDS%%,*}
  kind2=${BED_RELAY_KINDS#*,}
  start_relay 1 "$RELAY1" "$kind1"
  start_relay 2 "$RELAY2" "$kind2"
  "$here/listen.py" "${listeners[@]}" >"$LOGS/listen.out" 2>&1 &

  if [ "$BED_POLKIT" != none ]; then
    mkdir -p /etc/polkit-1/rules.d
    if [ "$BED_POLKIT" = desktop ]; then
      # What an active local session of a user in the netdev or sudo group
      # gets from NetworkManager's own rules; the bed has no login session,
      # so the rule names the user.  Nothing for systemd-resolved or pkexec:
      # those ask for an administrator's password, which no agent here gives.
      cat >/etc/polkit-1/rules.d/10-kavro-bed.rules <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user == "$user_name" &&
      (action.id == "org.freedesktop.NetworkManager.settings.modify.system" ||
       action.id == "org.freedesktop.NetworkManager.network-control")) {
    return polkit.Result.YES;
  }
});
EOF
    elif [ "$BED_POLKIT" = password ]; then
      # The user answers the administrator's password prompt of pkexec,
      # systemd-resolved and NetworkManager, until a test (as root) creates
      # $POLKIT_REFUSE: from then on each prompt is refused, until it goes.
      cat >/etc/polkit-1/rules.d/10-kavro-bed.rules <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user != "$user_name") return polkit.Result.NOT_HANDLED;
  if (action.id == "org.freedesktop.policykit.exec" ||
      action.id.indexOf("org.freedesktop.resolve1.") == 0 ||
      action.id == "org.freedesktop.NetworkManager.settings.modify.system" ||
      action.id == "org.freedesktop.NetworkManager.network-control") {
    try {
      polkit.spawn(["/usr/bin/test", "!", "-e", "$POLKIT_REFUSE"]);
      return polkit.Result.YES;
    } catch (refused) {
      return polkit.Result.NO;
    }
  }
  return polkit.Result.NOT_HANDLED;
});
EOF
    else
      local verdict=YES
      [ "$BED_POLKIT" = allow ] || verdict=NO
      cat >/etc/polkit-1/rules.d/10-kavro-bed.rules <<EOF
polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "$user_name") {
    return polkit.Result.$verdict;
  }
});
EOF
    fi
    /usr/lib/polkit-1/polkitd --no-debug >>"$LOGS/polkitd.log" 2>&1 &
  fi

  # The network's servers first: NetworkManager's DHCP needs them.
  local networks=("$ROUTER" "$WHOAMI" "$WHOAMI_NETWORK")
  if [ "$BED_SECOND_LINK" = yes ]; then
    networks+=("$ROUTER2" "$WHOAMI" "$WHOAMI_SECOND")
  fi
  if [ "$BED_IPV6_DNS_ON" = yes ]; then
    networks+=("[$IPV6_DNS]" "$WHOAMI" "$WHOAMI_IPV6")
  fi
  wait_answers 10 "the network's DNS servers" "${networks[@]}"
  if [ "$BED_POLKIT" != none ]; then
    wait_until 15 "polkitd" bus_has org.freedesktop.PolicyKit1
  fi

  nm_uuid=
  case $BED_MODE in
    nm)
      start_network_manager file
      ;;
    resolved)
      start_resolved
      resolvectl dns "$DEV" "$ROUTER" || die "resolvectl dns $DEV failed"
      printf 'nameserver 127.0.0.53\nsearch bed.test\noptions edns0 trust-ad timeout:1 attempts:2\n' >/etc/resolv.conf
      ;;
    both)
      # NetworkManager hands the DNS of its connections to systemd-resolved,
      # and /etc/resolv.conf is the link to resolved's stub file, as on most
      # desktops today.
      start_resolved
      ln -sfn ../run/systemd/resolve/stub-resolv.conf /etc/resolv.conf
      start_network_manager systemd-resolved
      ;;
  esac

  # While NetworkManager takes its lease: the other servers.
  local others=(1.1.1.1 "$WHOAMI" "$WHOAMI_PUBLIC" 8.8.8.8 "$WHOAMI" "$WHOAMI_PUBLIC")
  relay_answers "$RELAY1" "$kind1"
  others+=("${relay_expect[@]}")
  relay_answers "$RELAY2" "$kind2"
  others+=("${relay_expect[@]}")
  local what="the public resolvers and the relays"
  if [ "$BED_MODE" = resolved ]; then
    others+=(127.0.0.53 "$WHOAMI" "$WHOAMI_NETWORK")
    what+=", and the stub resolver"
  fi
  wait_answers 10 "$what" "${others[@]}"
  wait_until 10 "the relays' other sockets" grep -q ready "$LOGS/listen.out"

  case $BED_MODE in
    nm)
      network_manager_ready file
      ;;
    both)
      network_manager_ready systemd-resolved
      wait_until 20 "NetworkManager to hand $DEV's server to systemd-resolved" link_lists "$ROUTER"
      if [ "$BED_SECOND_LINK" = yes ]; then
        wait_until 20 "NetworkManager to hand $DEV2's server to systemd-resolved" link_lists "$ROUTER2" "$DEV2"
      fi
      wait_answers 10 "the stub resolver" 127.0.0.53 "$WHOAMI" "$WHOAMI_NETWORK"
      ;;
  esac

  export BED_MODE BED_DEV="$DEV" BED_PEER="$PEER" BED_ROUTER="$ROUTER" BED_NETWORK_DNS="$ROUTER"
  export BED_DEV_ADDR="$DEV_ADDR" BED_NM_UUID="$nm_uuid"
  export BED_RELAY1="$RELAY1" BED_RELAY2="$RELAY2" BED_RELAYS="$RELAY1,$RELAY2" BED_ALT_PORT="$ALT_PORT"
  export BED_RELAY_KINDS BED_PROBE_DOMAIN BED_PROBE_ANSWER="$PROBE_ANSWER" BED_FAKE_ANSWER="$FAKE_ANSWER"
  export BED_PUBLIC="8.8.8.8,1.1.1.1"
  export BED_WHOAMI="$WHOAMI" BED_CNAME="$CNAME" BED_NXDOMAIN="$NXNAME"
  export BED_WHOAMI_NETWORK="$WHOAMI_NETWORK" BED_WHOAMI_RELAY1="$WHOAMI_RELAY1"
  export BED_WHOAMI_RELAY2="$WHOAMI_RELAY2" BED_WHOAMI_ALT1="$WHOAMI_ALT1" BED_WHOAMI_ALT2="$WHOAMI_ALT2"
  export BED_WHOAMI_PUBLIC="$WHOAMI_PUBLIC"
  export BED_POLKIT BED_PKEXEC BED_USER="$user_name" BED_USER_UID=1000 BED_HOME="$t/home"
  export BED_AS_USER="$here/as-user.sh" BED_DNSQ="$here/dnsq.py" BED_LOGS="$LOGS" BED_DIR="$here"
  export BED_SYSTEMCTL_ANSWERS=/run/kavro-bed/systemctl
  export BED_POLKIT_REFUSE="$POLKIT_REFUSE"
  export BED_LEASE BED_WHOAMI_SECOND="$WHOAMI_SECOND" BED_WHOAMI_IPV6="$WHOAMI_IPV6"
  BED_DEV2='' BED_SECOND_DNS='' BED_NM_UUID2='' BED_IPV6_DNS=''
  if [ "$BED_SECOND_LINK" = yes ]; then
    BED_DEV2=$DEV2 BED_SECOND_DNS=$ROUTER2 BED_NM_UUID2=$nm_uuid2
  fi
  if [ "$BED_IPV6_DNS_ON" = yes ]; then BED_IPV6_DNS=$IPV6_DNS; fi
  export BED_DEV2 BED_SECOND_DNS BED_NM_UUID2 BED_IPV6_DNS
  unset BED_WORK BED_CACHE
  log "ready after ${SECONDS}s: mode $BED_MODE, relays $BED_RELAY_KINDS, polkit $BED_POLKIT; running: $*"
  local rc=0
  "$@" || rc=$?
  log "command ended with $rc"
  exit $rc
}

# Starts NetworkManager with a keyfile profile `bed-wired` (DHCP) on the
# device; network_manager_ready waits for its lease.  $1: file (it writes
# /etc/resolv.conf) or systemd-resolved (it hands the servers to resolved).
start_network_manager() {
  local dns=default rc="rc-manager=file"
  if [ "$1" = systemd-resolved ]; then
    dns=systemd-resolved
    rc=
  fi
  read -r nm_uuid </proc/sys/kernel/random/uuid
  rm -rf /etc/NetworkManager/conf.d /etc/NetworkManager/system-connections
  mkdir -p /etc/NetworkManager/conf.d /etc/NetworkManager/system-connections /var/lib/NetworkManager
  cat >/etc/NetworkManager/NetworkManager.conf <<EOF
[main]
plugins=keyfile
dns=$dns
$rc
no-auto-default=*

[keyfile]
unmanaged-devices=interface-name:$PEER;interface-name:$PEER2;interface-name:lo

[logging]
level=INFO
EOF
  cat >/etc/NetworkManager/system-connections/bed-wired.nmconnection <<EOF
[connection]
id=bed-wired
uuid=$nm_uuid
type=ethernet
interface-name=$DEV
autoconnect=true

[ipv4]
method=auto

EOF
  if [ "$BED_IPV6_DNS_ON" = yes ]; then
    printf '[ipv6]\nmethod=manual\naddress1=%s/64,%s\ndns=%s;\n' "$DEV_ADDR6" "$ROUTER6" "$IPV6_DNS" \
      >>/etc/NetworkManager/system-connections/bed-wired.nmconnection
  else
    printf '[ipv6]\nmethod=ignore\n' >>/etc/NetworkManager/system-connections/bed-wired.nmconnection
  fi
  chmod 0600 /etc/NetworkManager/system-connections/bed-wired.nmconnection
  nm_uuid2=
  if [ "$BED_SECOND_LINK" = yes ]; then
    # Another DHCP network on a second device, with a worse route metric:
    # dum0 keeps the default route.
    read -r nm_uuid2 </proc/sys/kernel/random/uuid
    cat >/etc/NetworkManager/system-connections/bed-second.nmconnection <<EOF
[connection]
id=bed-second
uuid=$nm_uuid2
type=ethernet
interface-name=$DEV2
autoconnect=true

[ipv4]
method=auto
route-metric=300

[ipv6]
method=ignore
EOF
    chmod 0600 /etc/NetworkManager/system-connections/bed-second.nmconnection
  fi
  NetworkManager --debug >>"$LOGS/NetworkManager.log" 2>&1 &
}

# Waits for start_network_manager's NetworkManager to connect the device
# (and write /etc/resolv.conf when $1 is file).
network_manager_ready() {
  wait_until 30 "NetworkManager on the bus" bus_has org.freedesktop.NetworkManager
  wait_until 40 "NetworkManager to connect $DEV" nm_connected
  if [ "$BED_SECOND_LINK" = yes ]; then
    wait_until 40 "NetworkManager to connect $DEV2" nm_connected "$DEV2"
  fi
  if [ "$1" = file ]; then
    wait_until 20 "NetworkManager to write /etc/resolv.conf" grep -q "^nameserver $ROUTER" /etc/resolv.conf
  fi
  # "2: dum0    inet 192.0.2.132/24 brd ...": the first address.
  local line
  line=$(ip -4 -o addr show dev "$DEV")
  DEV_ADDR=
  if [[ $line == *"inet "* ]]; then
    line=${line#*inet }
    DEV_ADDR=${line%%/*}
  fi
  # NetworkManager 1.42 can lose the lease's DNS servers when a reapply
  # restarts DHCP right after a lease: let the first lease settle.
  "$here/nm_lease.py" --wait 30 "$LOGS/NetworkManager.log" "$DEV" 1 ||
    die "timed out after 30s waiting for the first lease to settle"
}

# systemd-resolved with no servers of its own: no global DNS and no
# fallback, so that a link left without servers shows (lookups then fail,
# as they do on a machine whose network daemon does not set them again).
start_resolved() {
  mkdir -p /etc/systemd
  printf '[Resolve]\nDNS=\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\nDNSOverTLS=no\nCache=no\n' \
    >/etc/systemd/resolved.conf
  rm -rf /etc/systemd/resolved.conf.d
  /usr/lib/systemd/systemd-resolved >>"$LOGS/systemd-resolved.log" 2>&1 &
  wait_until 15 "systemd-resolved on the bus" bus_has org.freedesktop.resolve1
}

link_lists() { resolvectl dns "${2:-$DEV}" 2>/dev/null | grep -qw "$1"; }

# The device's activation, from NetworkManager's log: nmcli at every poll
# would cost a process that reads all of NetworkManager's objects.
nm_connected() {
  grep -qF "device (${1:-$DEV}): Activation: successful" "$LOGS/NetworkManager.log"
}

if [ "${1:-}" = __inside ]; then
  shift
  inside "$@"
else
  outer "$@"
fi
