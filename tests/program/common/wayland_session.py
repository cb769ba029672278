#!/usr/bin/python3
"""A Wayland desktop for a test: a headless weston with a socket of its own,
optionally with Xwayland for X clients; or a headless sway, whose clients
can be layer surfaces, without Xwayland; or a headless mutter.

As a module:

    session = WaylandSession(runtime_dir, xwayland=True, user=(1000, 1000))
    env = session.start()        # WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY
    ...                          # run clients with env
    session.stop()               # the compositor ends (as at a logout)

As a command, like xserver.py:

    wayland_session.py [--xwayland] [--desktop] [--compositor weston|sway|mutter] [--size WxH] -- CMD [ARG...]

runs CMD under a fresh compositor and exits with its status (70 when the
compositor does not come up).

Readiness is an event, not a sleep: weston's systemd-notify module sends
READY=1 on a private abstract socket once the Wayland socket listens, and
its Xwayland module logs the display it listens on.  The headless backend has no
seat: no pointer, no keyboard; clients cannot place their windows.

weston's desktop shell draws a panel of 32 px at the top.  With `desktop`
the panel and the background each have a colour of their own (DESKTOP) and
the panel no clock, so that a screenshot (screenshot(), which needs it)
shows where the work area is and what a client drew over it.  sway always
has that desktop: its bar is such a panel, and it reports ready (to the
same socket) from a command its configuration runs once it is up.  It will
not run as root: started as root, it runs as `user` or else as nobody.
mutter reports nothing: it is ready once it logs its socket's name.  Its
desktop is a dock of 32 px at the top, an X client of its Xwayland that
reserves that strip as X panels do; a client cannot take a screenshot.

Xwayland takes the first display number whose lock file in /tmp it can
claim, and writes its compiled keymap under a name made of that number.
/tmp is shared between test beds (their process numbers make each other's
locks look stale), so when started as root the compositor gets a private
/tmp of its own (a mount namespace), and the X clients reach its server
through the abstract socket of the network namespace they share.  `user`
then names the account the compositor runs as (the desktop user), so that
its socket is that user's.
"""
import argparse
import itertools
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

START_LIMIT = 60  # seconds for the compositor to come up, on a loaded machine
STOP_LIMIT = 30
PR_SET_PDEATHSIG = 1
_sessions = itertools.count(1)  # names each session's sockets apart within this process
# The colours of the plain desktop, as (r, g, b).
DESKTOP = {"panel": (0x80, 0x90, 0xa0), "background": (0x30, 0x48, 0x60)}
NOBODY = (65534, 65534)
COMPOSITORS = ("weston", "sway", "mutter")
# mutter's panel: an X dock at the top that reserves its height; it says
# "ready" once the window manager's work area leaves it out.
MUTTER_DOCK = """import sys, time
from Xlib import X, Xatom, display
d = display.Display()
s = d.screen()
width = s.width_in_pixels
w = s.root.create_window(0, 0, width, 32, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                         background_pixel=s.white_pixel)
w.change_property(d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [d.intern_atom("_NET_WM_WINDOW_TYPE_DOCK")])
w.change_property(d.intern_atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, [0, 0, 32, 0, 0, 0, 0, 0, 0, width - 1, 0, 0])
w.map()
d.sync()
area = d.intern_atom("_NET_WORKAREA")
end = time.monotonic() + 60
while time.monotonic() < end:
    value = s.root.get_full_property(area, Xatom.CARDINAL)
    if value and len(value.value) >= 4 and value.value[1] == 32:
        print("ready", flush=True)
        break
    time.sleep(0.1)
sys.stdin.read()
"""
# Run by sway once it listens: READY=1 and the name of its socket, which it
# chooses itself.
SWAY_READY = """import os, socket
message = "READY=1\\nWAYLAND_DISPLAY=" + os.environ["WAYLAND_DISPLAY"]
socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(message.encode(), "\\0" + os.environ["NOTIFY_SOCKET"][1:])
"""


class WaylandSession:
    def __init__(self, runtime_dir=None, xwayland=False, size=(1280, 800), user=None, private_tmp=None,
                 desktop=False, compositor="weston"):
        """runtime_dir: the XDG_RUNTIME_DIR of the clients (made 0700 when
        missing; a fresh temporary one when None, under /run with a
        private /tmp).  user: (uid, gid) the
        compositor runs as, when started as root.  private_tmp: a private
        /tmp for the compositor (by default: when started as root).
        desktop: the plain desktop, screenshots allowed.  compositor:
        one of COMPOSITORS."""
        if compositor not in COMPOSITORS:
            raise ValueError("no compositor %r" % compositor)
        self.sway = compositor == "sway"
        self.mutter = compositor == "mutter"
        if self.sway and xwayland:
            raise ValueError("a sway session has no Xwayland")
        if self.sway and user is None and os.geteuid() == 0:
            user = NOBODY
        # Only Xwayland needs a /tmp of its own.
        self.private_tmp = os.geteuid() == 0 and not self.sway if private_tmp is None else private_tmp
        # The private /tmp hides whatever lies under the machine's.
        self.owned_dir = runtime_dir is None
        self.runtime_dir = runtime_dir or tempfile.mkdtemp(prefix="kavro-wayland-",
                                                           dir="/run" if self.private_tmp else None)
        if self.private_tmp and os.path.realpath(self.runtime_dir).startswith("/tmp/"):
            raise ValueError("the runtime folder of a compositor with a private /tmp must lie outside /tmp")
        self.xwayland = xwayland
        self.desktop = desktop
        self.compositor = compositor
        self.dock = None
        self.size = size
        self.user = user
        self.number = next(_sessions)
        self.socket_name = "kavro-wayland-%d-%d" % (os.getpid(), self.number)
        self.proc = None
        self.lines = []
        self._line_seen = threading.Condition()
        self.display = None

    # ------------------------------------------------------------ start

    def _argv(self):
        if self.sway:
            return self._as_user(["sway", "--config", self._sway_config()])
        if self.mutter:
            # Its dock is an X client.
            x11 = self.xwayland or self.desktop
            argv = ["mutter", "--headless", "--wayland", "--wayland-display", self.socket_name,
                    "--virtual-monitor", "%dx%d" % self.size] + ([] if x11 else ["--no-x11"])
        else:
            argv = ["weston", "--backend=headless-backend.so", "--use-pixman",
                    "--width=%d" % self.size[0], "--height=%d" % self.size[1],
                    "--socket=" + self.socket_name, "--idle-time=0",
                    # READY=1 once the compositor listens; Xwayland's module
                    # is loaded after it and logs its display.
                    "--modules=systemd-notify.so"] + (["--xwayland"] if self.xwayland else [])
            if self.desktop:
                argv += ["--config=" + self._config(), "--debug"]
        argv = self._as_user(argv)
        if self.private_tmp:
            # unshare execs the shell, and the shell execs the compositor:
            # the process started is the compositor itself.
            argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount -t tmpfs -o mode=1777 wayland-tmp /tmp && mkdir -m 1777 /tmp/.X11-unix && exec "$@"', "sh"] + argv
        return argv

    def _as_user(self, argv):
        if self.user is None:
            return argv
        uid, gid = self.user
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"] + argv

    def _sway_config(self):
        """sway's configuration and the command it runs once up, in the
        runtime folder."""
        ready = os.path.join(self.runtime_dir, "ready.py")
        with open(ready, "w") as f:
            f.write(SWAY_READY)
        path = os.path.join(self.runtime_dir, "sway.config")
        with open(path, "w") as f:
            # Windows float, as on a desktop, rather than fill the screen.
            f.write("xwayland disable\nfor_window [title=\".*\"] floating enable\n"
                    "output * mode %dx%d bg #%02x%02x%02x solid_color\n" % (self.size + DESKTOP["background"]) +
                    "bar {\n  position top\n  height 32\n  workspace_buttons no\n  tray_output none\n"
                    "  colors {\n    background #%02x%02x%02x\n  }\n}\n" % DESKTOP["panel"] +
                    "exec /usr/bin/python3 %s\n" % ready)
        return path

    def _config(self):
        """The plain desktop's weston.ini, in the runtime folder."""
        path = os.path.join(self.runtime_dir, "weston.ini")
        with open(path, "w") as f:
            f.write("[shell]\npanel-position=top\nclock-format=none\n"
                    "panel-color=0xff%02x%02x%02x\nbackground-color=0xff%02x%02x%02x\n"
                    % (DESKTOP["panel"] + DESKTOP["background"]))
        return path

    def _read(self):
        for line in self.proc.stdout:
            with self._line_seen:
                self.lines.append(line.rstrip("\n"))
                self._line_seen.notify_all()

    def _wait_line(self, pattern, timeout):
        end = time.monotonic() + timeout
        with self._line_seen:
            while True:
                for line in self.lines:
                    found = re.search(pattern, line)
                    if found:
                        return found
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._line_seen.wait(min(left, 0.5))

    def start(self):
        """Starts the compositor; the clients' environment, or raises
        RuntimeError with the compositor's last lines."""
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        if self.user is not None:
            os.chown(self.runtime_dir, *self.user)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
        # Abstract: no file the compositor's account would need to reach.
        address = "\0kavro-wayland-ready-%d-%d" % (os.getpid(), self.number)
        notify.bind(address)
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
            env.pop(key, None)
        env.update({"XDG_RUNTIME_DIR": self.runtime_dir, "NOTIFY_SOCKET": "@" + address[1:]})
        bus = env.get("DBUS_SESSION_BUS_ADDRESS", "")
        if self.private_tmp and bus.startswith("unix:path=/tmp/"):
            # The session bus of a compositor with a /tmp of its own, reached
            # through this process's root (mutter needs it).
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/proc/%d/root%s" % (os.getpid(), bus[len("unix:path="):])
        if self.sway:
            # Drawn by the processor, with no input devices.
            env.update({"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"})

        def end_with_parent():
            import ctypes
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

        try:
            self.proc = subprocess.Popen(self._argv(), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True, errors="replace",
                                         preexec_fn=end_with_parent)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            ready = self.mutter and self._wait_line(r"Using Wayland display name", START_LIMIT) is not None
            end = time.monotonic() + START_LIMIT
            while not ready and not self.mutter:
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    break
                notify.settimeout(min(left, 1.0))
                try:
                    fields = notify.recv(4096).decode(errors="replace").split("\n")
                except socket.timeout:
                    continue
                ready = "READY=1" in fields
                # sway names its socket itself.
                self.socket_name = next((f.split("=", 1)[1] for f in fields if f.startswith("WAYLAND_DISPLAY=")),
                                        self.socket_name)
        finally:
            notify.close()
        if not ready:
            self.stop()
            raise RuntimeError("%s did not come up: %s" % (self.compositor, " | ".join(self.lines[-15:])))
        session = {"XDG_RUNTIME_DIR": self.runtime_dir, "WAYLAND_DISPLAY": self.socket_name}
        x = {}
        if self.xwayland or (self.mutter and self.desktop):
            found = self._wait_line(r"Using public X11 display (:\d+)" if self.mutter else
                                    r"xserver listening on display (:\d+)", START_LIMIT)
            if not found:
                self.stop()
                raise RuntimeError("%s's Xwayland does not listen: %s" % (self.compositor,
                                                                          " | ".join(self.lines[-15:])))
            self.display = x["DISPLAY"] = found.group(1)
            if self.mutter:
                x["XAUTHORITY"] = next((os.path.join(self.runtime_dir, name) for name in os.listdir(self.runtime_dir)
                                        if name.startswith(".mutter-Xwaylandauth.")), "")
        if self.mutter and self.desktop:
            self._start_dock(dict(env, **session, **x))
        if self.xwayland:
            session.update(x)
        return session

    def _start_dock(self, env):
        self.dock = subprocess.Popen(["/usr/bin/python3", "-c", MUTTER_DOCK], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        # Bounded by the dock's own wait for the work area.
        if self.dock.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("mutter's work area did not leave its dock out: %s" % " | ".join(self.lines[-15:]))

    # ------------------------------------------------------------ stop

    def pid(self):
        return self.proc.pid if self.proc is not None else None

    def end(self, sig=signal.SIGTERM):
        """Ends the compositor as a logout does; its exit status, or None
        when it did not end in time."""
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc is not None else None
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.dock is not None:
            self.dock.stdin.close()
            self.dock.wait()
            self.dock = None
        if self.proc is not None and self.proc.poll() is None and self.end() is None:
            self.proc.kill()
            self.proc.wait()
        if self.owned_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


def screenshot(env, path):
    """The compositor's output as a PNG at `path`, taken by a client of the
    session whose environment is `env` (weston's desktop session, or sway);
    false when it could not be taken."""
    folder = tempfile.mkdtemp(prefix="kavro-wayland-shot-")
    try:
        # weston's own tool saves into its working folder; sway's refuses it.
        for tool in (["weston-screenshooter"], ["grim", "shot.png"]):
            done = subprocess.run(tool, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=30).returncode == 0
            shots = [name for name in os.listdir(folder) if name.endswith(".png")]
            if done and len(shots) == 1:
                shutil.move(os.path.join(folder, shots[0]), path)
                return True
        return False
    except subprocess.TimeoutExpired:
        return False
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Runs a command under a headless compositor of its own.")
    parser.add_argument("--xwayland", action="store_true", help="with Xwayland; DISPLAY set as well")
    parser.add_argument("--desktop", action="store_true", help="the plain desktop, screenshots allowed")
    parser.add_argument("--compositor", choices=COMPOSITORS, default="weston")
    parser.add_argument("--size", default="1280x800", help="the output's size, WxH")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    width, height = (int(v) for v in args.size.split("x"))
    session = WaylandSession(xwayland=args.xwayland, size=(width, height), desktop=args.desktop,
                             compositor=args.compositor)
    try:
        env = session.start()
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 70
    # The command sees this compositor alone: no display of the desktop
    # the test was started from.
    command_env = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
    command_env.update(env)
    try:
        return subprocess.call(command, env=command_env)
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
