#!/usr/bin/python3
"""Silent and accept-only listeners for the test bed's relays.

usage: listen.py [--udp-drop ADDR:PORT]... [--tcp-accept ADDR:PORT]...
--udp-drop reads datagrams and never answers; --tcp-accept accepts
connections and closes them at once.  Runs until killed.
"""
import selectors
import socket
import sys

sel = selectors.DefaultSelector()
args = sys.argv[1:]
while args:
    kind, where = args[0], args[1]
    args = args[2:]
    host, _, port = where.rpartition(":")
    if kind == "--udp-drop":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    elif kind == "--tcp-accept":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    else:
        sys.exit("listen.py: unknown option " + kind)
    s.bind((host, int(port)))
    if kind == "--tcp-accept":
        s.listen(64)
    sel.register(s, selectors.EVENT_READ, kind)
print("ready", flush=True)
while True:
    for key, _ in sel.select():
        if key.data == "--udp-drop":
            key.fileobj.recvfrom(2048)
        else:
            conn, _ = key.fileobj.accept()
            conn.close()
