"""What the desktop-level scripts of the whole-program suites share: the
program's window titles and application id, the test's folders and
environment, X queries of its windows, a window manager, a tray host and
stand-ins for the desktop's services on the private session bus."""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

# Run from the source tree: no bytecode folders left in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "helpers"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, failures, scratch_folder, tally, wait_for  # noqa: E402,F401
from program_lines import ProgramLines as Proc  # noqa: E402,F401

MAIN_TITLE = "KAVRO Rode-Raduvuro RIV"
TRAY_TITLE = "KAVRO Quick Access"
APP_ID = "app.kavro.desktop"
# The tray picture's solid colours: not connected, connected.
GREY = (213, 217, 223)
LIME = (163, 224, 15)


def x_query(argv, limit=30):
    """A polling X client's run: one that does not answer within limit
    seconds counts as a failed poll instead of holding the test."""
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, -1, "", "")


def window_info(title):
    """Geometry and map state of the client window with this exact title."""
    out = x_query(["xwininfo", "-name", title])
    if out.returncode != 0:
        return None
    info = {}
    for key, pattern in (("width", r"Width: (\d+)"), ("height", r"Height: (\d+)"),
                         ("state", r"Map State: (\w+)"), ("id", r"Window id: (0x[0-9a-f]+)")):
        m = re.search(pattern, out.stdout)
        if m:
            info[key] = int(m.group(1)) if key in ("width", "height") else m.group(1)
    return info


def mapped(title):
    info = window_info(title)
    return info is not None and info.get("state") == "IsViewable"


def unmapped(title):
    info = window_info(title)
    return info is not None and info.get("state") == "IsUnMapped"


def active_window():
    out = x_query(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout
    m = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(m.group(1), 16) if m else None


def start_window_manager():
    errors = tempfile.TemporaryFile(mode="w+")
    # openbox says why it failed on standard output, not on standard error.
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=errors, stderr=subprocess.STDOUT)
    # A busy machine can take a while; what openbox said explains a failure.
    ready = wait_for(lambda: "window id" in x_query(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], 10).stdout, 30)
    said = ""
    if not ready:
        errors.seek(0)
        said = " (openbox %s: %s)" % ("ended with %s" % wm.poll() if wm.poll() is not None else "still runs",
                                      errors.read().strip()[-500:])
    check(bool(ready), "window manager running" + said)
    return wm


def start_tray_host():
    """A tray host on the session bus, so that closing main hides it: with
    no tray to come back from, closing quits."""
    from sni_watcher import StatusNotifierWatcher
    watcher = StatusNotifierWatcher()
    watcher.start()
    check(watcher.ready.wait(10), "tray host running")
    return watcher


class FakeDesktop(threading.Thread):
    """Stand-ins on the private session bus, keeping what they are sent:
    org.freedesktop.Notifications, the file manager's
    org.freedesktop.FileManager1 and the desktop portal's OpenURI.  Set
    files_fail or portal_fails to make those answer with an error.
    buses: the addresses of the buses to serve (None: the session bus);
    received_on[i] holds the notifications of buses[i]."""

    def __init__(self, buses=(None,)):
        super().__init__(daemon=True)
        self.buses = list(buses)
        self.received = []
        self.received_on = [[] for _ in self.buses]
        self.shown_items = []
        self.opened_dirs = []  # (device, inode) of the file each call was given
        self.files_fail = False
        self.portal_fails = False
        self.ready = threading.Event()

    def run(self):
        import dbus
        import dbus.bus
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        DBusGMainLoop(set_as_default=True)
        self.names = []
        self.objects = []
        for address, on_bus in zip(self.buses, self.received_on):
            bus = dbus.bus.BusConnection(address) if address else dbus.SessionBus()
            self._serve(bus, on_bus)
        self.ready.set()
        GLib.MainLoop().run()

    def _serve(self, bus, on_bus):
        import dbus
        import dbus.service

        desktop = self
        received = self.received

        def refuse(what):
            raise dbus.exceptions.DBusException(what + " refused by the test",
                                                name="org.freedesktop.DBus.Error.Failed")

        class Server(dbus.service.Object):
            @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
            def GetCapabilities(self):
                return ["body", "body-markup"]

            @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                                 out_signature="u")
            def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
                note = {"app": str(app), "summary": str(summary), "body": str(body)}
                received.append(note)
                on_bus.append(note)
                return len(received)

            @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
            def GetServerInformation(self):
                return ("fake", "test", "1", "1.2")

        class FileManager(dbus.service.Object):
            @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
            def ShowItems(self, uris, startup_id):
                if desktop.files_fail:
                    refuse("ShowItems")
                desktop.shown_items.append([str(u) for u in uris])

        class Portal(dbus.service.Object):
            @dbus.service.method("org.freedesktop.portal.OpenURI", in_signature="sha{sv}", out_signature="o")
            def OpenDirectory(self, parent_window, fd, options):
                handle = fd.take()
                info = os.fstat(handle)
                os.close(handle)
                if desktop.portal_fails:
                    refuse("OpenDirectory")
                desktop.opened_dirs.append((info.st_dev, info.st_ino))
                return dbus.ObjectPath("/org/freedesktop/portal/desktop/request/1_1/t")

        self.names += [dbus.service.BusName(n, bus) for n in (
            "org.freedesktop.Notifications", "org.freedesktop.FileManager1", "org.freedesktop.portal.Desktop")]
        self.objects += [Server(bus, "/org/freedesktop/Notifications"),
                         FileManager(bus, "/org/freedesktop/FileManager1"),
                         Portal(bus, "/org/freedesktop/portal/desktop")]


def make_env(root, data="data", real_launcher=False):
    """The program's environment in the folder root.  The addresses it opens
    go to a fake browser that notes them in root/opened: through the
    machine's xdg-open where real_launcher is set, otherwise through a
    stand-in for it.  Every main page of the desktop test's pages opens
    three addresses, and each xdg-open runs some eighty programs to find
    the default browser: the scenarios that do not look at the launcher
    itself skip that."""
    env = dict(os.environ)
    for key in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                "MQP4_DEBUG"):
        env.pop(key, None)
    env.update({
        "HOME": os.path.join(root, "home"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_DATA_HOME": os.path.join(root, data),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "NO_AT_BRIDGE": "1",
        "BROWSER": os.path.join(root, "browser"),
    })
    os.makedirs(env["HOME"], exist_ok=True)
    with open(env["BROWSER"], "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + os.path.join(root, "opened") + "'\n")
    os.chmod(env["BROWSER"], 0o755)
    # With a display, xdg-open prefers the machine's default web browser
    # (a .desktop handler) to $BROWSER: make the fake browser that default,
    # from a data folder of its own ahead of the system's.
    apps = os.path.join(root, "launcher", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "kavro-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n" % env["BROWSER"])
    with open(os.path.join(apps, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kavro-test-browser.desktop\n"
                "x-scheme-handler/https=kavro-test-browser.desktop\n")
    env["XDG_DATA_DIRS"] = os.pathsep.join(
        [os.path.dirname(apps), env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"])
    if not real_launcher:
        launchers = os.path.join(root, "launcher", "bin")
        os.makedirs(launchers, exist_ok=True)
        if not os.path.lexists(os.path.join(launchers, "xdg-open")):
            os.symlink(env["BROWSER"], os.path.join(launchers, "xdg-open"))
        env["PATH"] = os.pathsep.join([launchers, env.get("PATH") or os.defpath])
    return env


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def picture(path):
    """Size and the colour of one solid pixel (left of the monogram) of a PNG."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data = pixbuf.get_pixels()
    offset = 48 * pixbuf.get_rowstride() + 8 * pixbuf.get_n_channels()
    return pixbuf.get_width(), pixbuf.get_height(), tuple(data[offset:offset + 4])


def grab(title, path):
    """The window's own area, cut out of the screen as the screen shows it
    (with the compositor's blending, where one runs); its geometry."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    geometry = {k: int(re.search(p, out).group(1)) for k, p in (
        ("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
        ("w", r"Width: (\d+)"), ("h", r"Height: (\d+)"))}
    subprocess.run(["import", "-window", "root", "-crop", "%(w)dx%(h)d+%(x)d+%(y)d" % geometry, "+repage", path],
                   check=True)
    return geometry


def shoot(title, path, settle=0.8):
    time.sleep(settle)
    geometry = grab(title, path)
    check(os.path.getsize(path) > 0, "screenshot %s (%dx%d)" % (os.path.basename(path), geometry["w"], geometry["h"]))


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"],
                         capture_output=True, text=True).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None
