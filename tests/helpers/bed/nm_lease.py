#!/usr/bin/python3
"""Whether NetworkManager's log says that a device has a DHCP lease that
came after its last reapply of IPv4 settings or activation and is at
least some seconds old (NetworkManager 1.42 loses the lease's DNS servers
when a reapply follows a lease too closely; nm_lease.h reads the same log
for the C++ tests).

usage: nm_lease.py --wait LIMIT LOG DEV SECONDS
Waits until it is, at most LIMIT seconds: exit 0 once it is, 1 when time
ran out.  A lease that has come is waited for until the moment it is old
enough, not polled.
"""
import re
import sys
import time

REAPPLY = re.compile(r'args="([^"]*,)?ipv4\.')


def settled_at(log, dev, quiet):
    """The wall-clock time at which dev's lease is quiet seconds old, or
    None while it has none (none yet, or a change since the last one)."""
    try:
        with open(log, errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return None
    at, pending = 0.0, False
    for line in lines:
        if "dhcp4 (%s): state changed new lease" % dev in line:
            at, pending = float(line.partition("[")[2].partition("]")[0] or 0), False
        elif ('op="device-reapply" interface="%s"' % dev in line and REAPPLY.search(line)) or \
                "dhcp4 (%s): activation: beginning transaction" % dev in line:
            pending = True
    return at + quiet if at > 0 and not pending else None


def wait(limit, log, dev, quiet):
    end = time.monotonic() + limit
    while True:
        when = settled_at(log, dev, quiet)
        now = time.time()
        if when is not None and now >= when:
            return 0
        left = end - time.monotonic()
        if left <= 0:
            return 1
        # Until the lease is old enough; without one, the log is read again
        # in a tenth of a second (NetworkManager writes it as it goes).
        time.sleep(min(left, when - now if when is not None else 0.1))


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] != "--wait":
        sys.exit(__doc__)
    sys.exit(wait(float(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])))
