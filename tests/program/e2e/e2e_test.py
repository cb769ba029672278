#!/usr/bin/python3
"""The whole client end to end, inside the system test bed (bed.sh nm
--polkit desktop), run as root by the bed:

  e2e_test.py --program PATH --service PATH --pki DIR --port N --ip-watch-wait S --shots DIR

PATH is the test program, run with the program's own pages, commands and
setup, the service at https://127.0.0.1:N (trusted through the build's
test authority, whose server certificate is in DIR, alone) and S seconds
between the IP watch's cycles.  As root
this copies what the desktop user needs into the user's home, then runs
itself again as that user (uid 1000) under dbus-run-session and an X
server of its own (helpers/xserver.py), and copies the screenshots and
the program's output to --shots at the end.

As the user, on the private session bus: the accessibility bus, openbox,
a tray host and a notification server (desktop_services.py), the fake
service on loopback, and the program, read and driven as a user does:
through its tray item over D-Bus and its pages through the accessibility
bus (AT-SPI).

  run 1  the tray item with the grey picture and its three entries; the
         sign-in dialog by keyboard; the connection switch: the lime
         picture and lookups through the relays; the service reports a new
         address: the IP watch registers it and the page shows it; then an
         address the service refuses: the page shows it and one
         notification comes; Quit Kavro from the tray menu: exit 0 and
         lookups through the network's own server again.
  run 2  signed in from run 1: the switch, then SIGTERM: the same.
"""
import argparse
import json
import os
import pwd
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
# tests/ in the source tree, lib/ in the user's copy (laid out alike).
TESTS = os.path.dirname(os.path.dirname(HERE))
for folder in ("program/common",):
    sys.path.insert(0, os.path.join(TESTS, folder))

import desktop_session as d  # noqa: E402
import fake_script  # noqa: E402
from resolver import whoami  # noqa: E402
from desktop_session import check, wait_for  # noqa: E402

# Copied into the user's home: the build and source folders may be closed
# to that user.
SCRIPTS = {"program/e2e": ["e2e_test.py", "desktop_services.py"],
           "program/common": ["a11y.py", "desktop_session.py", "sni_watcher.py"],
           "helpers": ["checks.py", "fake_script.py", "program_lines.py", "resolver.py", "xserver.py"]}

PUBLIC_IP = "203.0.113.50"
MOVED_IP = "203.0.113.51"
REFUSED_IP = "203.0.113.52"
REFUSAL = "This address is registered to another account."
EMAIL, PASSWORD = "sara@example.com", "pw e2e 7"
MENU = [("Open Full App", "standard"), ("", "separator"), ("Quit Kavro", "standard")]
WELCOME = "KAVRO notifications are on"
IP_REFUSED = "IP not registered"


# ---------------------------------------------------------------- as root


def outside(args):
    uid = int(os.environ["BED_USER_UID"])
    gid = pwd.getpwuid(uid).pw_gid
    work = os.path.join(os.environ["BED_HOME"], "e2e")
    os.makedirs(os.path.join(work, "bin"))
    # The program keeps its name: the accessibility bus and the tray know it by it.
    shutil.copy(args.program, os.path.join(work, "bin", "kavro"))
    shutil.copy(args.service, os.path.join(work, "bin", "kavro_fake_service"))
    shutil.copytree(args.pki, os.path.join(work, "pki"))
    for folder, names in SCRIPTS.items():
        os.makedirs(os.path.join(work, "lib", folder))
        for name in names:
            shutil.copy(os.path.join(TESTS, folder, name), os.path.join(work, "lib", folder, name))
    for folder, dirs, files in os.walk(os.environ["BED_HOME"]):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.chown(name, uid, gid)

    bed = ["%s=%s" % (k, v) for k, v in os.environ.items() if k.startswith("BED_")]
    code = subprocess.call(
        [os.environ["BED_AS_USER"], "env"] + bed +
        ["dbus-run-session", "--", os.path.join(work, "lib", "helpers", "xserver.py"),
         "--namespaced", "/usr/bin/python3", os.path.join(work, "lib", "program", "e2e", "e2e_test.py"), "--inside", work,
         "--port", str(args.port), "--ip-watch-wait", str(args.ip_watch_wait)])
    os.makedirs(args.shots, exist_ok=True)
    shots = os.path.join(work, "shots")
    for name in sorted(os.listdir(shots)) if os.path.isdir(shots) else []:
        shutil.copy(os.path.join(shots, name), os.path.join(args.shots, name))
    print("screenshots and the program's output: %s" % args.shots, flush=True)
    return code


# ---------------------------------------------------------------- as the user

def ip_status(client_ip, owned):
    return {"client_ip": client_ip, "client_ip_status": {"is_owned_by_you": owned, "is_permanent": False},
            "exit_hub": "ovh", "max_allowed": 3,
            "ips": [{"ip_address": "198.51.100.7", "label": "Laptop"}]}


def script(client_ip=PUBLIC_IP, owned=True, refusal=None):
    """The service's replies.  An address not owned yet is the account's
    once registered, unless the service refuses it with `refusal`."""
    if owned:
        status = [{"body": ip_status(client_ip, True)}]
    elif refusal:
        status = [{"body": ip_status(client_ip, False)}]
    else:
        status = [{"body": ip_status(client_ip, False)}, {"body": ip_status(client_ip, True)}]
    return {
        "POST /api/auth/login": [{"body": {"token": "tok-e2e-1", "user": {"email": EMAIL}}}],
        "GET /api/dns/ips": status,
        "POST /api/dns/ips": [{"status": 403, "body": {"error": refusal}} if refusal else {"status": 201, "body": {}}],
        "GET /api/auth/me": [{"body": {"user": {"email": EMAIL}}}],
        "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 1024}}}],
        "GET /api/user/referral-stats": [{"body": {}}],
        "GET /api/dns/exit-path": [{"body": {"samples": [{"sent": 10, "recv": 10, "rtt": 42}]}}],
        "GET /api/client/version": [{"body": {}}],
        "POST /api/client/telemetry": [{"body": {}}],
    }


class Service:
    """kavro_fake_service on the address the program was built with; its
    script is rewritten whole for each step, its record read back."""

    def __init__(self, work, port):
        self.script_file = os.path.join(work, "script.json")
        self.record = os.path.join(work, "requests.jsonl")
        self.loaded = os.path.join(work, "script.loaded")
        fake_script.write(self.script_file, script())
        pki = os.path.join(work, "pki")
        self.proc = subprocess.Popen(
            [os.path.join(work, "bin", "kavro_fake_service"), "--address", "127.0.0.1", "--port", str(port),
             "--script", self.script_file, "--loaded", self.loaded, "--record", self.record, "--cert", os.path.join(pki, "server.pem"),
             "--key", os.path.join(pki, "server.key"), "--ca", os.path.join(pki, "ca.pem")],
            stdout=subprocess.PIPE, text=True)
        check(str(port) in self.proc.stdout.readline(), "the fake service serves on 127.0.0.1:%d" % port)

    def set(self, replies):
        version = fake_script.write(self.script_file, replies)
        if not fake_script.loaded(self.loaded, version):
            check(False, "the service takes the new script")

    def requests(self, method=None, target=None):
        try:
            with open(self.record) as f:
                found = [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []
        return [r for r in found if (method is None or r["method"] == method) and (target is None or r["target"] == target)]

    def registered(self, ip):
        """The registrations of `ip` (POST /api/dns/ips) so far."""
        return [r for r in self.requests("POST", "/api/dns/ips") if json.loads(r["body"]).get("ip") == ip]

    def refreshes(self):
        """The account refreshes so far (only they read the traffic), once
        no new one has come for 1.5 s."""
        def count():
            return len(self.requests("GET", "/api/user/bandwidth"))
        last, since = count(), time.monotonic()
        while time.monotonic() - since < 1.5:
            time.sleep(0.1)
            now = count()
            if now != last:
                last, since = now, time.monotonic()
        return last

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class DesktopServices:
    """desktop_services.py: the tray host and the notification server."""

    def __init__(self, lib):
        self.items, self.notes = [], []
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(lib, "program", "e2e", "desktop_services.py"),
                                      os.path.join(lib, "program", "common")], stdout=subprocess.PIPE, text=True)
        self.ready = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        check(self.ready.get(timeout=20), "the tray host and the notification server are on the session bus")

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            if "ready" in event:
                self.ready.put(event["ready"])
            elif "item" in event:
                self.items.append(tuple(event["item"]))
            elif "notify" in event:
                self.notes.append(event["notify"])

    def wait_item(self, after, timeout=30):
        """The first item registered after the first `after` ones."""
        got = wait_for(lambda: len(self.items) > after, timeout)
        return self.items[after] if got else None

    def notified(self, summary):
        return [n for n in self.notes if n["summary"] == summary]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def resolver_is(expected, what, timeout=20):
    """Lookups reach one of the expected servers (NetworkManager writes
    resolv.conf a moment after a reapply)."""
    got = wait_for(lambda: whoami() in expected, timeout, 0.25)
    return check(bool(got), "%s: lookups answered by %s (got %s)" % (what, " or ".join(expected), whoami()))


def on_relays(what):
    # Either relay: a resolver asks the second when the first is slow.
    return resolver_is((os.environ["BED_WHOAMI_RELAY1"], os.environ["BED_WHOAMI_RELAY2"]),
                       what + ": lookups through the relays")


def off_relays(what):
    return resolver_is((os.environ["BED_WHOAMI_NETWORK"],), what + ": lookups through the network's own server")


class Session:
    """What both runs share: the user's folders, the desktop and the service."""

    def __init__(self, work, port, ip_watch_wait):
        import a11y
        self.a11y, self.d = a11y, d
        self.work = work
        self.lib = os.path.join(work, "lib")
        # The program's own pages, commands and setup; the fake service and
        # a short wait between IP watch cycles.
        self.program_options = ["--pages", "program", "--setup", "program",
                                "--service", "https://127.0.0.1:%d" % port, "--ip-watch-wait", str(ip_watch_wait)]
        self.shots = os.path.join(work, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.root = os.path.join(work, "user")
        self.env = a11y.program_env(d.make_env(self.root))
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.config = os.path.join(self.root, "config", d.APP_ID)
        os.makedirs(self.config)
        # The relay list the service gave an earlier run: the bed's relays.
        with open(os.path.join(self.config, "settings.json"), "w") as f:
            json.dump({"relays": os.environ["BED_RELAYS"].split(",")}, f)
        self.backup = os.path.join(self.config, "dns_backup.json")
        self.bus = a11y.start_bus()
        self.wm = d.start_window_manager()
        self.desktop = DesktopServices(self.lib)
        self.service = Service(work, port)
        self.page = a11y.Page("kavro", d.MAIN_TITLE)

    def start(self, run):
        self.run = run
        self.items_before = len(self.desktop.items)
        return self.d.Proc([os.path.join(self.work, "bin", "kavro")] + self.program_options, self.env)

    def shoot(self, name):
        self.d.shoot(self.d.MAIN_TITLE, os.path.join(self.shots, "%s-%s.png" % (self.run, name)), settle=0.5)

    def keep_output(self, app):
        with open(os.path.join(self.shots, "%s-output.log" % self.run), "w") as f:
            f.write(app.output() + "\n")

    def tray_item(self):
        from sni_watcher import TrayItem
        found = self.desktop.wait_item(self.items_before)
        check(found is not None, "%s: the tray item registers with the tray host" % self.run)
        return TrayItem(*found) if found else None

    def picture(self, item):
        """The colour of the picture the item shows."""
        from desktop_session import picture
        props = item.props()
        return picture(os.path.join(str(props["IconThemePath"]), str(props["IconName"]) + ".png"))

    def showing_picture(self, item, colour, what):
        from desktop_session import GREY
        shown = wait_for(lambda: self.picture(item)[2] == colour + (255,), 15, 0.2)
        return check(bool(shown), "%s: the tray shows the %s picture (%s)" % (
            what, "grey" if colour == GREY else "lime", self.picture(item)))

    def texts(self):
        return self.page.texts()

    def shows(self, text, timeout=10):
        return wait_for(lambda: text in self.texts(), timeout, 0.2)

    def switch(self):
        for node in self.page.nodes():
            if self.a11y.name(node) == "Toggle Connection" and self.a11y.role(node) in self.a11y.CONTROL_ROLES:
                return node
        return None

    def connect(self, item, what):
        """The connection switch pressed as a user does; the picture, the
        page and the machine's lookups follow."""
        from desktop_session import LIME
        switch = wait_for(self.switch, 10, 0.3)
        check(switch is not None, "%s: the page's connection switch is found by its name" % what)
        check(self.a11y.press(switch), "%s: the switch is pressed" % what)
        check(bool(self.shows("CONNECTED", 90)), "%s: the page says CONNECTED" % what)
        self.showing_picture(item, LIME, what)
        on_relays(what)
        check(os.path.exists(self.backup), "%s: the backup of the network's DNS is on disk" % what)

    def handed_back(self, app, what):
        lines = app.output().splitlines()
        quitting = [i for i, l in enumerate(lines) if l.endswith("[INFO][desktop_lib] quitting")]
        disable = [i for i, l in enumerate(lines) if "[desktop_lib::dns] dns disable: " in l]
        check(len(quitting) == 1 and bool(disable) and disable[-1] > quitting[0],
              "%s: the exit event logs quitting, then hands the DNS back: %s" % (
                  what, [lines[i] for i in disable]))
        off_relays(what)
        check(not os.path.exists(self.backup), "%s: no backup left on disk" % what)

    def stop(self):
        self.service.stop()
        self.desktop.stop()
        self.wm.terminate()
        self.bus.terminate()


def sign_in(s, what):
    a11y = s.a11y
    check(s.page.wait_document() is not None, "%s: the main page is on the accessibility bus" % what)
    check(s.page.wait("dialog", "Sign In to KAVRO", timeout=20) is not None, "%s: the sign-in dialog is offered" % what)
    s.shoot("signin")
    email = s.page.wait("entry", "Email")
    check(wait_for(lambda: a11y.has_state(email, a11y.Atspi.StateType.FOCUSED), 5), "%s: the e-mail field has the focus" % what)
    check(a11y.type_into(email, EMAIL), "%s: the e-mail field shows what was typed: %r" % (what, a11y.text_of(email)))
    a11y.key(a11y.KEY_TAB)
    password = s.page.wait("password text", "Password")
    check(wait_for(lambda: a11y.has_state(password, a11y.Atspi.StateType.FOCUSED), 5),
          "%s: Tab moves to the password field" % what)
    check(a11y.type_into(password, PASSWORD), "%s: the password field holds as many characters as were typed" % what)
    a11y.key(a11y.KEY_RETURN)
    check(wait_for(lambda: s.page.find("dialog", "Sign In to KAVRO") is None, 10), "%s: signed in, the dialog closes" % what)
    sent = wait_for(lambda: [json.loads(r["body"]) for r in s.service.requests("POST", "/api/auth/login")], 3)
    check(sent == [{"email": EMAIL, "password": PASSWORD}], "%s: the service got what was typed: %s" % (what, sent))
    check(s.page.wait("push button", prefix=EMAIL) is not None, "%s: the profile button shows the account" % what)


def ip_watch_steps(s, app, refreshes):
    """The service reports a new address, then one it refuses; the IP
    watch (every 3 s in this build, 30 s as released) registers the
    first and reports the second.
    `refreshes`: the account refreshes counted before connecting."""
    # The page's refresh (right after connecting, then once a minute) also
    # stores the address the service reports: changed just after the
    # first periodic one, the address reaches the IP watch (within 3 s)
    # first.
    check(bool(wait_for(lambda: s.service.refreshes() >= refreshes + 2, 75, 0.1)),
          "the page refreshed after connecting, then once on its own")
    welcome_before = len(s.desktop.notes)
    s.service.set(script(MOVED_IP, owned=False))
    moved = "ip watch: public IP changed %s -> %s, allowed (replaced None)" % (PUBLIC_IP, MOVED_IP)
    line = app.wait_line(lambda l: moved in l, 45)
    check(line is not None and "[INFO][desktop_lib] " in line, "the IP watch registers the new address: %s" % line)
    shown = s.shows("Your IP changed to %s and is now allowed." % MOVED_IP, 4)
    s.shoot("ip-registered")
    check(bool(shown), "the page shows the ip-watch event: the new address is allowed")
    posted = wait_for(lambda: s.service.registered(MOVED_IP), 3)
    check(len(posted) == 1 and json.loads(posted[0]["body"]) == {"ip": MOVED_IP, "label": "Desktop Client"} and
          posted[0]["headers"].get("authorization") == "Bearer tok-e2e-1",
          "the new address went to the service once, with the session's token")
    check(not [n for n in s.desktop.notes[welcome_before:] if n["summary"] != WELCOME],
          "a registered address brings no notification")

    s.service.set(script(REFUSED_IP, owned=False, refusal=REFUSAL))
    line = app.wait_line(lambda l: "ip watch: %s is not allowed: %s" % (REFUSED_IP, REFUSAL) in l, 45)
    check(line is not None and "[WARN][desktop_lib] " in line, "the IP watch reports the refused address: %s" % line)
    shown = s.shows("Your new IP %s is not allowed: %s" % (REFUSED_IP, REFUSAL), 6)
    s.shoot("ip-refused")
    check(bool(shown), "the page shows the ip-watch event: the address is refused, with the service's text")
    check(bool(wait_for(lambda: s.desktop.notified(IP_REFUSED), 5)), "the refusal is notified")
    # The next cycle asks again and is refused again: still one notification.
    check(bool(wait_for(lambda: len(s.service.registered(REFUSED_IP)) >= 2, 45, 0.2)),
          "the next cycle of the IP watch asks the service again")
    # The second refusal is handled, quietly, before the watch waits for
    # its next cycle: once that cycle asks, whatever the second one said
    # has been said.
    check(bool(wait_for(lambda: len(s.service.registered(REFUSED_IP)) >= 3, 45, 0.2)),
          "the cycle after that asks the service too")
    refused = s.desktop.notified(IP_REFUSED)
    check(refused == [{"app": "KAVRO", "summary": IP_REFUSED, "body": REFUSAL}],
          "exactly one notification for the refused address, with the service's text: %s" % refused)
    check(not [n for n in s.desktop.notes[welcome_before:] if n["summary"] not in (WELCOME, IP_REFUSED)],
          "no other notification: %s" % s.desktop.notes)


def run_quit(s):
    """Run 1: sign in, connect, the IP watch, Quit Kavro from the tray menu."""
    from desktop_session import GREY
    app = s.start("run1")
    try:
        item = s.tray_item()
        if item is None:
            return
        shape = [(e["label"], e["type"]) for e in item.menu_entries()]
        check(shape == MENU, "the tray menu is exactly Open Full App, a separator and Quit Kavro: %s" % shape)
        s.showing_picture(item, GREY, "at start")
        folder = str(item.props()["IconThemePath"])
        off_relays("at start")

        sign_in(s, "run 1")
        # This connection's address is new to the account.
        s.service.set(script(PUBLIC_IP, owned=False))
        refreshes = s.service.refreshes()
        s.connect(item, "run 1 connect")
        posted = wait_for(lambda: s.service.registered(PUBLIC_IP), 3)
        check(len(posted) == 1, "the connection's address was registered once")
        s.shoot("connected")

        ip_watch_steps(s, app, refreshes)

        item.click("Quit Kavro")
        check(app.exit_code(30) == 0, "Quit Kavro: exit code 0")
        s.handed_back(app, "Quit Kavro")
        check(not os.path.exists(folder), "the tray's picture folder is removed at exit")
        check(len(s.desktop.notified(WELCOME)) == 1, "the welcome was shown once")
        for secret in ("tok-e2e", PASSWORD):
            check(secret not in app.output(), "%r stays out of the log" % secret)
    finally:
        s.keep_output(app)
        app.stop()


def run_sigterm(s):
    """Run 2: signed in from run 1; connect, then SIGTERM."""
    from desktop_session import GREY
    # The address run 1 registered.
    s.service.set(script(PUBLIC_IP, owned=True))
    notes = len(s.desktop.notes)
    app = s.start("run2")
    try:
        item = s.tray_item()
        if item is None:
            return
        s.showing_picture(item, GREY, "run 2 at start")
        check(s.page.wait_document() is not None and s.page.wait("push button", prefix=EMAIL, timeout=20) is not None,
              "run 2: still signed in, the profile button shows the account")
        s.connect(item, "run 2 connect")
        s.shoot("connected")
        app.proc.send_signal(signal.SIGTERM)
        check(app.exit_code(30) == 0, "SIGTERM: exit code 0")
        check("[INFO][desktop_lib] signal SIGTERM received: ending the program" in app.output(), "SIGTERM: logged")
        s.handed_back(app, "SIGTERM")
        check(len(s.desktop.notes) == notes, "run 2: no notification (the welcome is once per installation)")
    finally:
        s.keep_output(app)
        app.stop()


def inside(work, port, ip_watch_wait):
    s = Session(work, port, ip_watch_wait)
    try:
        run_quit(s)
        run_sigterm(s)
    finally:
        s.stop()
    return d.tally()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inside")
    parser.add_argument("--program")
    parser.add_argument("--service")
    parser.add_argument("--pki")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ip-watch-wait", type=int, required=True,
                        help="the program's wait between IP watch cycles, in seconds")
    parser.add_argument("--shots")
    args = parser.parse_args()
    if args.inside:
        return inside(args.inside, args.port, args.ip_watch_wait)
    return outside(args)


if __name__ == "__main__":
    sys.exit(main())
