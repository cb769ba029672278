#!/usr/bin/python3
"""How close a hand-back's reapply may follow NetworkManager's lease.

A switch to the relays (nmcli connection modify, then device reapply)
restarts DHCP on the device; a hand-back whose reapply comes too soon after
that lease leaves the device with no DNS server at all.  This measures how
soon is too soon, with plain nmcli, inside the test bed (as root):

  tests/helpers/bed/bed.sh nm --timeout 1200 -- bench/dns_backend/lease_gap.py [--tries N] GAP...

For each GAP (seconds) and try: switch to the relays, wait for the lease
that follows (NetworkManager's log), reapply the hand-back GAP seconds after
the lease, then judge by who answers a lookup and by the device's servers
once the hand-back's own lease has come.  Every row gives the gap between
the lease and the reapply as NetworkManager logged them, the second of the
lease as nmcli reports it (expiry - lease time), and the outcome.
"""
import argparse
import os
import re
import subprocess
import sys
import time

DEV = os.environ.get("BED_DEV", "dum0")
UUID = os.environ.get("BED_NM_UUID", "")
LOG = os.path.join(os.environ.get("BED_LOGS", "."), "NetworkManager.log")
STAMP = re.compile(r"\[(\d+\.\d+)\]")
LEASE = "dhcp4 (%s): state changed new lease" % DEV
FROM_SEEN = False
REAPPLY = 'op="device-reapply" interface="%s"' % DEV


def nmcli(*args):
    return subprocess.run(["nmcli", *args], capture_output=True, text=True, check=False)


class Log:
    """NetworkManager's log, read as it grows."""

    def __init__(self):
        self.f = open(LOG, errors="replace")
        self.f.seek(0, 2)
        self.rest = ""

    def lines(self):
        self.rest += self.f.read()
        *done, self.rest = self.rest.split("\n")
        return done

    def wait_for(self, text, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            for line in self.lines():
                if text in line:
                    m = STAMP.search(line)
                    if m:
                        return float(m.group(1))
            time.sleep(0.003)
        return None


def granted_second():
    out = nmcli("-g", "DHCP4.OPTION", "connection", "show", UUID).stdout
    opts = dict(re.findall(r"(\w+) = (\S+)", out))
    try:
        return int(opts["expiry"]) - int(opts["dhcp_lease_time"])
    except (KeyError, ValueError):
        return None


def lease_options():
    out = nmcli("-g", "DHCP4.OPTION", "connection", "show", UUID).stdout
    return dict(re.findall(r"(\w+) = (\S+)", out)).get("expiry")


def who_answers():
    r = subprocess.run(["getent", "hosts", os.environ.get("BED_WHOAMI", "whoami.bed.test")],
                       capture_output=True, text=True, check=False, timeout=20)
    return r.stdout.split()[0] if r.returncode == 0 and r.stdout else "-"


def one_try(log, gap):
    relays = os.environ["BED_RELAYS"]
    nmcli("connection", "modify", UUID, "ipv4.dns", relays, "ipv4.ignore-auto-dns", "yes", "ipv4.dns-priority",
          "-2000")
    before = lease_options()
    log.lines()
    nmcli("device", "reapply", DEV)
    lease = log.wait_for(LEASE, 10)
    if lease is None:
        return None
    if FROM_SEEN:
        # As the client sees it: the first nmcli read that shows the new lease.
        while lease_options() == before:
            pass
        lease = time.time()
    first = granted_second()
    # The hand-back's profile change goes first; only the reapply is timed.
    nmcli("connection", "modify", UUID, "ipv4.dns", "", "ipv4.ignore-auto-dns", "no", "ipv4.dns-priority", "0")
    delay = lease + gap - time.time()
    if delay > 0:
        time.sleep(delay)
    log.lines()
    nmcli("device", "reapply", DEV)
    reapply = log.wait_for(REAPPLY, 5)
    after = log.wait_for(LEASE, 6)
    # A loaded NetworkManager may put the servers in place late: only a
    # device still without them some seconds on has lost them.
    give_up = time.monotonic() + 5
    while True:
        servers = nmcli("-g", "IP4.DNS", "device", "show", DEV).stdout.strip() or "-"
        if servers != "-" or time.monotonic() > give_up:
            break
        time.sleep(0.2)
    second = granted_second()
    who = who_answers()
    lost = servers == "-" or who != os.environ.get("BED_WHOAMI_NETWORK", "203.0.113.10")
    if lost:
        # Back to a known state for the next try.
        nmcli("connection", "up", UUID)
        log.wait_for(LEASE, 10)
    time.sleep(1.2)
    return reapply - lease if reapply else None, (first, second), lease, after, servers, who, lost


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tries", type=int, default=8)
    p.add_argument("--from-seen", action="store_true",
                   help="time the gap from the first nmcli read that shows the lease, not from its log line")
    p.add_argument("gaps", type=float, nargs="+")
    a = p.parse_args()
    global FROM_SEEN
    FROM_SEEN = a.from_seen
    if not UUID:
        sys.exit("run inside tests/helpers/bed/bed.sh nm")
    log = Log()
    print("load average: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    summary = {}
    for i in range(a.tries):
        for gap in a.gaps:
            r = one_try(log, gap)
            if r is None:
                print("gap %.2f: no lease after the switch" % gap, flush=True)
                continue
            seen, second, lease, relet, servers, who, lost = r
            print("asked %.3f  logged gap %s  lease %.4f then %s  granted %s then %s  dns %s  who %s  %s"
                  % (gap, "%.3f" % seen if seen is not None else "?", lease,
                     "%.4f" % relet if relet else "-", second[0], second[1], servers, who,
                     "LOST" if lost else "ok"), flush=True)
            summary.setdefault(gap, []).append((seen, lost))
    print("load average: %s" % open("/proc/loadavg").read().split()[:3])
    for gap, rows in sorted(summary.items()):
        lost = [s for s, l in rows if l]
        print("asked %.3f: %d of %d lost; logged gaps %.3f..%.3f; lost at %s"
              % (gap, len(lost), len(rows), min(s for s, _ in rows if s is not None),
                 max(s for s, _ in rows if s is not None), ", ".join("%.3f" % s for s in lost if s is not None) or "-"))


if __name__ == "__main__":
    main()
