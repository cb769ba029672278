#!/usr/bin/python3
"""Runs a command with an X server of its own.

usage: xserver.py [--screen WxHxD] [--namespaced] [--] CMD [ARG...]

Starts Xvfb on the first free display (the server picks it and reports it
through -displayfd, so runs started side by side never race for a number),
with a fresh cookie in a private Xauthority file, runs CMD with DISPLAY and
XAUTHORITY set, then stops the server.  The server never resets: by
default it resets whenever its last client leaves, and a client that
connects during the reset is dropped without a word (a short-lived probe
such as xprop leaving just as the window manager connects).

--namespaced is for a namespace with a private /tmp/.X11-unix: the test
bed, and private_net.sh, whose own network namespace hides the machine's
servers' abstract sockets.  There the server's own choice is no good: the
bed's own process numbers make every lock file in the shared /tmp look
stale, so servers in several beds all take display 0.  Their sockets stay
apart, but each server writes its compiled keymap to a file named for its
display number in a shared folder (/tmp, or /var/lib/xkb for root), and a
server that reads another's half-written keymap dies with "Failed to
activate virtual core keyboard".  So the number is claimed here instead,
with an flock on a file in a shared folder: the kernel keeps the claim
across namespaces and drops it however this script ends.  Exits with
CMD's status; 70 when the server does not come up.
"""
import ctypes
import errno
import fcntl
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
CLAIMS = "/tmp/kavro-x-displays"
FIRST_CLAIMED = 1000  # far above the numbers the machine's own servers take
START_TRIES = 5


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
    """The server and its display number, or (server, None, why)."""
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
                return server, None, "Xvfb ended (status %s) before reporting a display" % server.wait()
            text += chunk
    finally:
        os.close(read_end)
    return server, text.strip().decode(), None


def claims_folder():
    """The shared folder of the claims, writable by every user (the bed's
    desktop user and root both start servers)."""
    old = os.umask(0)
    try:
        os.mkdir(CLAIMS, 0o1777)
    except FileExistsError:
        pass
    finally:
        os.umask(old)
    return CLAIMS


def claim_display(after):
    """The first display number above `after` that no other run of this
    script holds, and the open file that holds it."""
    folder = claims_folder()
    for number in range(after + 1, after + 10000):
        path = os.path.join(folder, str(number))
        # Opened without O_CREAT when it is there: in a sticky folder the
        # kernel refuses O_CREAT on another user's file (protected_regular).
        try:
            fd = os.open(path, os.O_RDONLY)
        except FileNotFoundError:
            try:
                fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                fd = os.open(path, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            os.close(fd)
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                continue
            raise
        return number, fd
    raise RuntimeError("no free display number in %s" % folder)


def start_namespaced(screen, auth, log):
    """A server on a claimed number (root may skip the lock files; for
    anyone else Xvfb ignores -nolock).  A number whose lock file looks
    taken to the server is passed over."""
    number, why = FIRST_CLAIMED - 1, None
    for _ in range(START_TRIES):
        number, claim = claim_display(number)
        extra = [":%d" % number] + (["-nolock"] if os.geteuid() == 0 else [])
        server, display, why = start_server(screen, auth, log, extra)
        if display is not None:
            return server, display, claim, None
        stop_server(server)
        os.close(claim)
    return None, None, None, why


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
    namespaced = argv[:1] == ["--namespaced"]
    if namespaced:
        argv = argv[1:]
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
    claim = None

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
            if namespaced:
                server, display, claim, why = start_namespaced(screen, auth, log)
            else:
                server, display, why = start_server(screen, auth, log, [])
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
        if claim is not None:
            os.close(claim)
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    status = main(sys.argv[1:])
    # A command ended by a signal: the shell's form of its status.
    sys.exit(128 - status if status < 0 else status)
