#!/usr/bin/python3
"""The tray icon, its menu and quitting, under a virtual X server and a
private session bus (run through dbus-run-session and helpers/xserver.py), with a
StatusNotifierWatcher stand-in as the desktop's tray.

  tray_test.py menu --kavro PATH --app PATH       the item, its menu, open and quit
  tray_test.py signals --kavro PATH --app PATH    SIGTERM, SIGINT, SIGHUP; two at once
  tray_test.py notray --kavro PATH --app PATH     no tray host: a warning, closing quits
  tray_test.py connected --kavro PATH --app PATH  the picture follows show_connected
  tray_test.py unregistered --kavro PATH --app PATH  a host that did not list the item
  tray_test.py snapshot --kavro PATH --app PATH   the app-state view moves the picture too
"""
import argparse
import ctypes
import json
import os
import signal
import stat
import subprocess
import sys

import desktop_test as d
from desktop_test import check, wait_for
from desktop_session import GREY, LIME, picture
from sni_watcher import TrayItem

# A backup of a NetworkManager profile that does not exist: handing it back
# changes nothing on this machine, and the attempt shows in the log.
BACKUP = [{"interface": "00000000-0000-4000-8000-00000000beef", "servers": ["192.0.2.1"],
           "ignore_auto": False, "ignore_auto6": False}]


def tray_env(root, backup=True):
    env = d.make_env(root)
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    config = os.path.join(root, "config", d.APP_ID)
    os.makedirs(config, exist_ok=True)
    path = os.path.join(config, "dns_backup.json")
    if backup:
        with open(path, "w") as f:
            json.dump(BACKUP, f)
    elif os.path.exists(path):
        os.remove(path)
    return env


def registered(watcher, what):
    found = watcher.wait_item(30)
    check(found is not None, "%s: the tray item registers with the watcher" % what)
    return TrayItem(*found) if found else None


def exited(proc, code, what, timeout=20):
    got = proc.exit_code(timeout)
    check(got == code, "%s: exit code %s (got %s)" % (what, code, got))


def ended_by_exit_event(app, what):
    """Exit code 0 after the exit event: quitting, then the DNS hand-back
    attempted."""
    exited(app, 0, what)
    lines = app.output().splitlines()
    quitting = [i for i, l in enumerate(lines) if l.endswith("[INFO][desktop_lib] quitting")]
    attempt = [i for i, l in enumerate(lines) if "[desktop_lib::dns] dns disable" in l]
    check(len(quitting) == 1, "%s: the exit event logs quitting once" % what)
    check(bool(attempt) and bool(quitting) and attempt[0] > quitting[0],
          "%s: then hands the DNS back: %s" % (what, [lines[i] for i in attempt]))


def scenario_menu(args, root):
    watcher = d.start_tray_host()
    wm = d.start_window_manager()
    env = tray_env(root)
    # The picture folder a killed run left behind, and one of another
    # program's that looks alike.
    stale = os.path.join(env["XDG_RUNTIME_DIR"], "kavro-Ab12Cd")
    os.makedirs(stale, mode=0o700)
    with open(os.path.join(stale, "kavro-0123456789abcdef.png"), "wb") as f:
        f.write(b"png")
    foreign = os.path.join(env["XDG_RUNTIME_DIR"], "kavro-Zz99Yy")
    os.makedirs(foreign, mode=0o700)
    with open(os.path.join(foreign, "notes.txt"), "w") as f:
        f.write("not a picture")
    app = d.Proc([args.kavro], env)
    try:
        item = registered(watcher, "menu")
        if item is None:
            return
        check(not os.path.exists(stale), "the start removed the picture folder a killed run left")
        check(os.path.exists(os.path.join(foreign, "notes.txt")), "a folder holding anything else stays")
        props = item.props()
        check(str(props.get("Id")) == "kavro" and str(props.get("Status")) == "Active",
              "the item is kavro, active: %s %s" % (props.get("Id"), props.get("Status")))

        # The picture: a PNG in a private folder that no one could have
        # made in advance.
        folder = str(props["IconThemePath"])
        check(os.path.dirname(folder) == env["XDG_RUNTIME_DIR"], "the pictures live in the user's runtime folder")
        check(os.path.basename(folder).startswith("kavro-") and len(os.path.basename(folder)) == len("kavro-") + 6,
              "the folder's name is made by mkdtemp: %s" % folder)
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the picture folder is private (0700)")
        name = str(props["IconName"])
        size = picture(os.path.join(folder, name + ".png"))
        check(size[:2] == (96, 96) and size[2] == GREY + (255,),
              "the icon shows the grey 96 x 96 picture at start: %s" % (size,))

        entries = item.menu_entries()
        shape = [(e["label"], e["type"]) for e in entries]
        check(shape == [("Open Full App", "standard"), ("", "separator"), ("Quit Kavro", "standard")],
              "the menu is Open Full App, a separator and Quit Kavro, nothing else: %s" % shape)
        check(all(e["visible"] and e["enabled"] and not e["toggle-type"] for e in entries),
              "every entry is shown and enabled, none is a check item: %s" % entries)

        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 30), "main window shown")
        icon = subprocess.run(["xprop", "-name", d.MAIN_TITLE, "_NET_WM_ICON"], capture_output=True, text=True).stdout
        check("Icon (32 x 32)" in icon, "the main window has the 32 x 32 default icon")

        # With a tray, closing main only hides it; the menu brings it back.
        subprocess.run(["wmctrl", "-c", d.MAIN_TITLE])
        check(wait_for(lambda: d.unmapped(d.MAIN_TITLE), 10), "closing main hides it")
        item.click("Open Full App")
        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 10), "Open Full App shows main again")
        # It served the click after the close was handled.
        check(app.proc.poll() is None, "the program keeps running in the tray")

        item.click("Quit Kavro")
        ended_by_exit_event(app, "Quit Kavro")
        check(not os.path.exists(folder), "the picture folder is removed at exit")
        check("no tray host" not in app.output(), "no warning while a tray host runs")
    finally:
        app.stop()
    wm.terminate()


def all_stopped(pid):
    """Whether every thread of the process is stopped by a signal."""
    states = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:  # a thread that just ended
            pass
    return bool(states) and all(state == "T" for state in states)


def to_main_thread(pid, sig):
    """Sends a signal to the process's main thread alone (tgkill)."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    if libc.tgkill(pid, pid, int(sig)) != 0:
        raise OSError(ctypes.get_errno(), "tgkill %s" % sig.name)


def scenario_signals(args, root):
    watcher = d.start_tray_host()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        what = sig.name
        del watcher.items[:]
        app = d.Proc([args.kavro], tray_env(root))
        try:
            if registered(watcher, what) is None:
                continue
            app.proc.send_signal(sig)
            ended_by_exit_event(app, what)
            check("[INFO][desktop_lib] signal %s received: ending the program" % what in app.output(),
                  "%s: logged" % what)
        finally:
            app.stop()

    # A second ending signal while the first is being handled (a session's
    # end sends SIGTERM and SIGHUP together) does not cut the exit short:
    # both are made pending on the main thread while the process is
    # stopped, so the second handler runs before the main loop could act on
    # the first.  (Sent to the process, the two could go to two threads,
    # and the main loop might act on the first before the other thread's
    # handler ran.)  An interrupt that comes before the hand-back has begun
    # does not end it at once either.
    for first, second in ((signal.SIGTERM, signal.SIGHUP), (signal.SIGTERM, signal.SIGINT)):
        what = "%s then %s" % (first.name, second.name)
        del watcher.items[:]
        app = d.Proc([args.kavro], tray_env(root))
        try:
            if registered(watcher, what) is None:
                continue
            os.kill(app.proc.pid, signal.SIGSTOP)
            # Until every thread has stopped, one of them may still take
            # the first signal and act on it before the second is sent.
            check(wait_for(lambda: all_stopped(app.proc.pid), 30), "%s: the program stops" % what)
            to_main_thread(app.proc.pid, first)
            to_main_thread(app.proc.pid, second)
            os.kill(app.proc.pid, signal.SIGCONT)
            ended_by_exit_event(app, what)
        finally:
            app.stop()


def scenario_notray(args, root):
    wm = d.start_window_manager()
    env = tray_env(root)
    app = d.Proc([args.kavro], env)
    try:
        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 30), "main window shown")
        warning = app.wait_line(lambda l: "no tray host is running" in l, 20)
        check(warning is not None and "[WARN][desktop_lib] tray: " in warning and
              "closing the main window quits the program" in warning,
              "without a tray host a warning says closing quits: %s" % warning)
        subprocess.run(["wmctrl", "-c", d.MAIN_TITLE])
        ended_by_exit_event(app, "closing main without a tray")
    finally:
        app.stop()

    # Without a session bus a lock keeps a second instance out, but a
    # second launch cannot show this one's window: a warning says so.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-bus")
    app = d.Proc([args.kavro], env)
    try:
        warning = app.wait_line(lambda l: "single instance: no session bus" in l, 30)
        check(warning is not None and "[WARN][desktop_lib]" in warning and "keeps a second instance from starting" in
              warning and "cannot bring this one's window forward" in warning,
              "without a session bus a warning says what the lock does and does not do: %s" % warning)
    finally:
        app.stop()
    wm.terminate()


def scenario_unregistered(args, root):
    """A tray host that did not list the item: the program registers the item
    again until the host lists it, and when it never does, closing main
    quits, as with no tray host."""
    watcher = d.start_tray_host()
    wm = d.start_window_manager()
    watcher.ignore = 1
    app = d.Proc([args.kavro], tray_env(root))
    try:
        item = registered(watcher, "one registration missed")
        check(watcher.ignored == 1, "the host missed the first registration (missed %s)" % watcher.ignored)
        retry = app.wait_line(lambda l: "tray item is not registered with the tray host; trying again" in l, 10)
        check(retry is not None, "the program saw the missing item and tried again: %s" % retry)
        if item is not None:
            check(str(item.props().get("Id")) == "kavro", "the item listed after the retry is kavro")
        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 30), "main window shown")
        subprocess.run(["wmctrl", "-c", d.MAIN_TITLE])
        check(wait_for(lambda: d.unmapped(d.MAIN_TITLE), 10), "closing main hides it")
        # A program that quit on the close could not answer the host's read.
        try:
            served = item is not None and item.props().get("Id") is not None
        except Exception:  # the program is gone from the bus
            served = False
        check(served and app.proc.poll() is None, "the program keeps running in the tray")
        check("did not register" not in app.output(), "no warning once the item is listed")
    finally:
        app.stop()

    del watcher.items[:]
    watcher.ignored = 0
    watcher.ignore = 1000
    app = d.Proc([args.kavro], tray_env(root))
    try:
        check(wait_for(lambda: d.mapped(d.MAIN_TITLE), 30), "main window shown (host lists nothing)")
        warning = app.wait_line(lambda l: "did not register with the tray host" in l, 60)
        check(warning is not None and "[WARN][desktop_lib] tray: " in warning and
              "closing the main window quits the program" in warning,
              "an item never listed gives a warning that closing quits: %s" % warning)
        # The last item's call to the host may still be on its way when the
        # program, reading the host's list, gives up.
        check(wait_for(lambda: watcher.ignored >= 3, 30), "three tries at least (got %s)" % watcher.ignored)
        subprocess.run(["wmctrl", "-c", d.MAIN_TITLE])
        ended_by_exit_event(app, "closing main with the item never listed")
    finally:
        app.stop()
    wm.terminate()


def scenario_connected(args, root):
    watcher = d.start_tray_host()
    env = tray_env(root, backup=False)
    app = d.Proc(d.test_program(args), env, stdin=True)
    try:
        check(app.wait_report(lambda r: r.get("window") == "main") is not None, "the test pages load")
        app.send("tray")
        check(app.wait_line(lambda l: l.startswith("STEP-DONE tray"), 10) is not None, "the tray is built")
        item = registered(watcher, "connected")
        if item is None:
            return
        folder = str(item.props()["IconThemePath"])
        off_name = str(item.props()["IconName"])
        seen = []
        for step, colour in (("on", LIME), ("off", GREY), ("off", GREY), ("on", LIME)):
            app.send("connected " + step)
            app.wait_line(lambda l: l.startswith("STEP-DONE connected"), 10)
            want_off = step == "off"
            name = wait_for(lambda: (lambda n: n if (n == off_name) == want_off else None)(
                str(item.props()["IconName"])), 10)
            seen.append(name)
            check(name is not None and picture(os.path.join(folder, name + ".png"))[2] == colour + (255,),
                  "show_connected %s shows the %s picture (IconName %s)" % (step, "grey" if want_off else "lime", name))
        check(seen[0] == seen[3] and seen[1] == seen[2] == off_name, "each picture keeps its name: %s" % seen)
        check(sorted(os.listdir(folder)) == sorted([off_name + ".png", seen[0] + ".png"]),
              "the folder holds the two pictures only")
    finally:
        app.stop()


def scenario_snapshot(args, root):
    """The app-state view asks the machine whether its DNS is on the relays
    and writes the connected flag: the tray picture follows it there too."""
    watcher = d.start_tray_host()
    env = tray_env(root, backup=False)
    app = d.Proc(d.test_program(args), env, stdin=True)
    try:
        # The main page's checks register the state, and with it the tray.
        check(app.wait_report(lambda r: r.get("window") == "main") is not None, "the test pages load")
        check(wait_for(lambda: d.reported(app, "tray"), 10), "the tray page loads")
        item = registered(watcher, "snapshot")
        if item is None:
            return
        folder = str(item.props()["IconThemePath"])
        for tag, on, colour in (("on", True, LIME), ("off", False, GREY), ("on-again", True, LIME)):
            d.call_from(app, "tray", tag + "-set", "on_relays", {"on": on})
            view = d.call_from(app, "tray", tag + "-view", "get_app_state", None)
            check(view.get("ok") is True and view["value"]["connected"] is on,
                  "%s: the view says connected %s" % (tag, on))
            name = wait_for(lambda: (lambda n: n if picture(os.path.join(folder, n + ".png"))[2] == colour + (255,)
                                     else None)(str(item.props()["IconName"])), 10)
            check(name is not None, "%s: after the view the icon shows the %s picture (IconName %s)" % (
                tag, "lime" if on else "grey", item.props()["IconName"]))
        # A picture request overtaken by a later write of the flag shows
        # the flag, not its own stale value.
        app.send("stale off")
        check(app.wait_line(lambda l: l.startswith("STEP-DONE stale"), 10) is not None, "the stale request is made")
        app.send("drain")
        check(app.wait_line(lambda l: l == "DRAINED", 10) is not None, "the main loop has carried it out")
        name = str(item.props()["IconName"])
        check(picture(os.path.join(folder, name + ".png"))[2] == LIME + (255,),
              "a stale request leaves the lime picture of the flag (IconName %s)" % name)
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["menu", "signals", "notray", "connected", "unregistered",
                                             "snapshot"])
    parser.add_argument("--kavro", required=True)
    parser.add_argument("--app", required=True)
    args = parser.parse_args()
    with d.scratch_folder("kavro-tray-") as root:
        {"menu": scenario_menu, "signals": scenario_signals, "notray": scenario_notray,
         "connected": scenario_connected, "unregistered": scenario_unregistered,
         "snapshot": scenario_snapshot}[args.scenario](args, root)
    return d.tally()


if __name__ == "__main__":
    sys.exit(main())
