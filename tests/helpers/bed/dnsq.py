#!/usr/bin/python3
"""Asks one DNS server for the A records of a name, over UDP.

usage: dnsq.py SERVER[:PORT] NAME [TIMEOUT_SECONDS]   (an IPv6 SERVER in brackets)
Prints one address a line.  Exit 0 with answers, 1 for an answer without
A records (rcode on stderr), 2 when nothing came back in time.
"""
import os
import socket
import struct
import sys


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


def main():
    server, name = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    if server.startswith("["):  # [IPv6]:PORT or [IPv6]
        host, _, port = server[1:].partition("]")
        port = port.lstrip(":")
    else:
        host, _, port = server.partition(":")
    ident = int.from_bytes(os.urandom(2), "big")
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(limit)
    s.sendto(query(name, ident), (host, int(port or 53)))
    try:
        while True:
            msg, _ = s.recvfrom(1500)
            if len(msg) >= 12 and struct.unpack(">H", msg[:2])[0] == ident:
                break
    except (socket.timeout, ConnectionRefusedError):
        return 2
    found = answers(msg)
    for a in found:
        print(a)
    if not found:
        print("rcode %d" % (msg[3] & 0x0F), file=sys.stderr)
        return 1
    return 0


sys.exit(main())
