#!/usr/bin/python3
"""Asks one DNS server for the A records of a name, over UDP.

usage: dnsq.py SERVER[:PORT] NAME [TIMEOUT_SECONDS]   (an IPv6 SERVER in brackets)
Prints one address a line.  Exit 0 with answers, 1 for an answer without
A records (rcode on stderr), 2 when nothing came back in time.

usage: dnsq.py --wait SECONDS SERVER[:PORT] NAME ADDRESS [SERVER NAME ADDRESS]...
Asks each server again and again until its first address for the name is
ADDRESS, all within SECONDS.  Exit 0 once every one has, 2 when time ran
out (the servers that had not, on stderr).  One process for every server
a test bed waits for at start: each Python start costs.
"""
import os
import socket
import struct
import sys
import time


def query(name, ident):
    out = struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0)
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0" + struct.pack(">HH", 1, 1)


def skip_name(msg, pos):
    while True:
        n = msg[pos]
        if n & 0xC0 == 0xC0:
            return pos + 2
        if n == 0:
            return pos + 1
        pos += 1 + n


def answers(msg):
    qd, an = struct.unpack(">HH", msg[4:8])
    pos = 12
    for _ in range(qd):
        pos = skip_name(msg, pos) + 4
    found = []
    for _ in range(an):
        pos = skip_name(msg, pos)
        rtype, _cls, _ttl, rdlen = struct.unpack(">HHIH", msg[pos:pos + 10])
        pos += 10
        if rtype == 1 and rdlen == 4:
            found.append(socket.inet_ntoa(msg[pos:pos + 4]))
        pos += rdlen
    return found


def address(server):
    """'[IPv6]:PORT', '[IPv6]', 'IPv4:PORT' or 'IPv4' -> (host, port)."""
    if server.startswith("["):
        host, _, port = server[1:].partition("]")
        port = port.lstrip(":")
    else:
        host, _, port = server.partition(":")
    return host, int(port or 53)


def ask(server, name, limit):
    """The server's reply to one query, or None when none came in time."""
    host, port = address(server)
    ident = int.from_bytes(os.urandom(2), "big")
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(limit)
        try:
            s.sendto(query(name, ident), (host, port))
            while True:
                msg, _ = s.recvfrom(1500)
                if len(msg) >= 12 and struct.unpack(">H", msg[:2])[0] == ident:
                    return msg
        except (socket.timeout, OSError):
            return None


def wait(limit, targets):
    end = time.monotonic() + limit
    pending = [tuple(targets[i:i + 3]) for i in range(0, len(targets), 3)]
    while True:
        for target in list(pending):
            server, name, expected = target
            msg = ask(server, name, max(0.05, min(0.5, end - time.monotonic())))
            if msg is not None and answers(msg)[:1] == [expected]:
                pending.remove(target)
        if not pending:
            return 0
        if time.monotonic() >= end:
            print("no answer %s" % ", ".join("%s from %s" % (e, s) for s, _, e in pending), file=sys.stderr)
            return 2
        time.sleep(0.1)


def main():
    if sys.argv[1] == "--wait":
        if len(sys.argv) < 6 or (len(sys.argv) - 3) % 3:
            sys.exit(__doc__)
        return wait(float(sys.argv[2]), sys.argv[3:])
    server, name = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    msg = ask(server, name, limit)
    if msg is None:
        return 2
    found = answers(msg)
    for a in found:
        print(a)
    if not found:
        print("rcode %d" % (msg[3] & 0x0F), file=sys.stderr)
        return 1
    return 0


sys.exit(main())
