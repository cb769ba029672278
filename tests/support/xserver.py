#!/usr/bin/python3
"""Runs a command with an X server of its own.

usage: xserver.py [--screen WxHxD] [--nolock] [--] CMD [ARG...]

Starts Xvfb on the first free display (the server picks it and reports it
through -displayfd, so runs started side by side never race for a number),
with a fresh cookie in a private Xauthority file, runs CMD with DISPLAY and
XAUTHORITY set, then stops the server.  The server never resets: by
default it resets whenever its last client leaves, and a client that
connects during the reset is dropped without a word (a short-lived probe
such as xprop leaving just as the window manager connects).

--nolock is for a namespace with a private /tmp/.X11-unix: the test bed,
whose own process numbers make the machine's lock files in the shared /tmp
look stale, and private_net.sh, whose own network namespace hides the
machine's servers' abstract sockets.  Either way a server would take a
display number in use outside and replace its socket file.  Without lock
files the server takes the first number whose sockets are free in the
namespace.  Exits with CMD's status; 70 when
the server does not come up.
"""
import ctypes
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

START_LIMIT = 60  # seconds for the server to come up, on a loaded machine
FAMILY_LOCAL = 256
FAMILY_WILD = 65535
PR_SET_PDEATHSIG = 1


def auth_entry(family, address, cookie):
    """One Xauthority record for any display number (empty number)."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    return (struct.pack(">H", family) + field(address) + field(b"") +
            field(b"MIT-MAGIC-COOKIE-1") + field(cookie))


def write_auth(path, cookie):
    # Local connections (libxcb and python-xlib look them up by host name);
    # the wildcard serves clients that name the host in another way.
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
        out.write(auth_entry(FAMILY_LOCAL, socket.gethostname().encode(), cookie))
        out.write(auth_entry(FAMILY_WILD, b"", cookie))


def end_with_parent():
    """In the server's child process: a SIGTERM when this script dies, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_server(screen, auth, log, extra):
    """The server and its display number, or (None, why)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-auth", auth,
         "-noreset"] + extra,
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=end_with_parent)
    os.close(write_end)
    text = b""
    end = time.monotonic() + START_LIMIT
    try:
        while not text.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0:
                return server, None, "Xvfb did not report a display within %ds" % START_LIMIT
            ready, _, _ = select.select([read_end], [], [], left)
            if not ready:
                continue
            chunk = os.read(read_end, 64)
            if not chunk:
                return server, None, "Xvfb ended (status %s) before reporting a display" % server.poll()
            text += chunk
    finally:
        os.close(read_end)
    return server, text.strip().decode(), None


def stop_server(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main(argv):
    screen = "1280x1024x24"
    if argv[:1] == ["--screen"] and len(argv) >= 2:
        screen, argv = argv[1], argv[2:]
    extra = []
    if argv[:1] == ["--nolock"]:
        extra, argv = ["-nolock"], argv[1:]
    if argv[:1] == ["--"]:
        argv = argv[1:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="kavro-x.")
    auth = os.path.join(folder, "Xauthority")
    write_auth(auth, os.urandom(16))
    log_path = os.path.join(folder, "Xvfb.log")
    child = None
    server = None

    def forward(signum, _frame):
        # ctest (or a bed's bound) stops the run: stop the command, then
        # the server in the finally below.
        if child is not None and child.poll() is None:
            child.send_signal(signum)
        else:
            raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        with open(log_path, "wb") as log:
            server, display, why = start_server(screen, auth, log, extra)
        if display is None:
            with open(log_path, errors="replace") as log:
                print("xserver.py: %s\n%s" % (why, log.read()[-2000:]), file=sys.stderr)
            return 70
        env = dict(os.environ, DISPLAY=":" + display, XAUTHORITY=auth)
        child = subprocess.Popen(argv, env=env)
        while True:
            try:
                return child.wait()
            except InterruptedError:
                continue
    finally:
        if server is not None:
            stop_server(server)
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    status = main(sys.argv[1:])
    # A command ended by a signal: the shell's form of its status.
    sys.exit(128 - status if status < 0 else status)
