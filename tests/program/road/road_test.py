#!/usr/bin/python3
"""The main road end to end, inside the system test bed (bed.sh nm
--polkit desktop), run as root by the bed:

  road_test.py --app PATH --service PATH --pki DIR --port N --ip-watch-wait S SCENARIO

The fake service runs on 127.0.0.1:N with the build's test authority; the
test program runs as the desktop user (uid 1000) under Xvfb with a
private session bus, driven through the desktop test's channel page
(callAndReport in the window "tray").  NetworkManager, polkit and the
relays are the bed's own.

  road      sign in, connect, disconnect, the device limit with and without
            auto-replace, replacing a device, the exit hub, removing an
            address, signing out; a browser sign-in; a 401 at each step;
            quitting while connected.
  restart.account
            the program killed right after a connect and started again:
            signed out, signed in and allowed, rejected (401);
  restart.answer
            the same with the client's own refusal, the service out of
            reach, the device limit;
  restart.cut
            killed during a disconnect, after nmcli connection modify.
"""
import argparse
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "helpers")
sys.path.insert(0, SUPPORT)
sys.path.insert(0, os.path.join(SUPPORT, "bed"))
from checks import check, tally, wait_for  # noqa: E402
from program_lines import ProgramLines  # noqa: E402
import fake_script  # noqa: E402
import nm_lease  # noqa: E402
from resolver import whoami  # noqa: E402

APP_ID = "app.kavro.desktop"
EXPIRED = "Your session has expired. Please sign in again."
PUBLIC_IP = "203.0.113.50"

# ---------------------------------------------------------------- service


def ip_status(client_ip=PUBLIC_IP, owned=False):
    return {"client_ip": client_ip, "client_ip_status": {"is_owned_by_you": owned, "is_permanent": False},
            "exit_hub": "ovh", "max_allowed": 2,
            "ips": [{"ip_address": "198.51.100.7", "label": "Laptop"}]}


LIMIT = {"error": "Device limit reached",
         "current_ips": [{"ip_address": "198.51.100.7", "label": "Laptop"},
                         {"ip_address": "198.51.100.8", "label": "Phone"}],
         "new_ip": PUBLIC_IP}
REJECTED = [{"status": 401, "body": {"error": "Unauthorized"}}]


def base_script():
    return {
        "POST /api/auth/login": [{"body": {"token": "tok-road-1", "user": {"email": "sara@example.com"}}}],
        "POST /api/auth/app-login/start": [{"body": {"id": "road-id", "secret": "road-secret",
                                                     "url": "https://panel.kavro.test/device?code=RD-42",
                                                     "code": "RD-42", "expires_in": 300, "interval": 1}}],
        "POST /api/auth/app-login/poll": [{"body": {"status": "waiting"}},
                                          {"body": {"token": "tok-road-2", "user": {"email": "web@example.com"}}}],
        "GET /api/dns/ips": [{"body": ip_status()}],
        "POST /api/dns/ips": [{"status": 201, "body": {}}],
        "DELETE /api/dns/ips/198.51.100.7": [{"body": {}}],
        "POST /api/dns/exit-hub": [{"body": {"exit_hub": "hetzner", "message": "Switched"}}],
        "GET /api/auth/me": [{"body": {"user": {"email": "sara@example.com"}}}],
        "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 1024}}}],
        "GET /api/user/referral-stats": [{"body": {}}],
        "GET /api/client/version": [{"body": {}}],
        "POST /api/client/telemetry": [{"body": {}}],
    }


class Service:
    """kavro_fake_service on loopback; its script is rewritten whole for each step."""

    def __init__(self, args, work):
        self.script_file = os.path.join(work, "script.json")
        self.record = os.path.join(work, "requests.jsonl")
        self.loaded = os.path.join(work, "script.loaded")
        fake_script.write(self.script_file, base_script())
        self.proc = subprocess.Popen(
            [args.service, "--address", "127.0.0.1", "--port", str(args.port), "--script", self.script_file,
             "--loaded", self.loaded, "--record", self.record, "--cert", os.path.join(args.pki, "server.pem"),
             "--key", os.path.join(args.pki, "server.key"), "--ca", os.path.join(args.pki, "ca.pem")],
            stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())

    def set(self, script, **changes):
        script = dict(script)
        script.update(changes)
        version = fake_script.write(self.script_file, script)
        if not fake_script.loaded(self.loaded, version):
            check(False, "the service takes the new script")

    def requests(self):
        try:
            with open(self.record) as f:
                return [json.loads(l) for l in f if l.strip()]
        except OSError:
            return []

    def settled(self):
        """The requests once the record has stopped growing: it is written
        every 100 ms, and later still on a busy machine."""
        seen = self.requests()
        end = time.monotonic() + 5
        while time.monotonic() < end:
            time.sleep(0.3)
            now = self.requests()
            if len(now) == len(seen):
                break
            seen = now
        return seen

    def asked_since(self, count):
        """The requests after the first `count` of the record, but for the
        ones the background tasks make on their own clocks (the usage
        report, the update check)."""
        return [(r["method"], r["target"]) for r in self.settled()[count:]
                if not r["target"].startswith(("/api/client/telemetry", "/api/client/version"))]

    def last(self, method, target, timeout=3):
        """The latest request to that target (the record is written every 100 ms)."""
        def find():
            found = [r for r in self.requests() if r["method"] == method and r["target"] == target]
            return found[-1] if found else None
        return wait_for(find, timeout, 0.05)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# ---------------------------------------------------------------- the user's program


class User:
    """The desktop user's home with the program's folders in it."""

    def __init__(self, args):
        self.home = os.environ["BED_HOME"]
        self.uid = int(os.environ["BED_USER_UID"])
        self.gid = pwd.getpwuid(self.uid).pw_gid
        self.app = os.path.join(self.home, "kavro_test_program")
        # The program's own setup with the desktop test's pages, the fake
        # service and the road's wait between IP watch cycles.
        self.app_options = ["--pages", "channel", "--setup", "program",
                            "--service", "https://127.0.0.1:%d" % args.port,
                            "--ip-watch-wait", "%g" % args.ip_watch_wait]
        shutil.copy(args.app, self.app)
        os.chown(self.app, self.uid, self.gid)
        # The user's own X server for the program (a copy the user can run).
        self.xserver = self.copy_of(os.path.join(SUPPORT, "xserver.py"))
        self.config_home = os.path.join(self.home, "config")
        self.config = os.path.join(self.config_home, APP_ID)
        self.data_home = os.path.join(self.home, "data")
        self.log_dir = os.path.join(self.data_home, APP_ID, "logs")
        self.session = os.path.join(self.config, "session")
        self.backup = os.path.join(self.config, "dns_backup.json")
        self.opened = os.path.join(self.home, "opened")
        self.browser = os.path.join(self.home, "browser")
        with open(self.browser, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + self.opened + "'; done\n")
        os.chmod(self.browser, 0o755)
        os.chown(self.browser, self.uid, self.gid)
        # With a display xdg-open prefers the default handler of https to
        # $BROWSER: make the recording browser that default.
        apps = os.path.join(self.home, "launcher", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "kavro-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n" % self.browser)
        with open(os.path.join(apps, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=kavro-test-browser.desktop\n"
                    "x-scheme-handler/https=kavro-test-browser.desktop\n")
        self.data_dirs = os.path.dirname(apps) + ":/usr/local/share:/usr/share"
        # The relays of the bed; the rest at its defaults.
        self.write_settings({"relays": os.environ["BED_RELAYS"].split(",")})

    def copy_of(self, path):
        """A copy of a file of the checkout in the user's home: the checkout
        may lie in a folder that only root may enter (as CI runs it), so
        nothing the user's processes open may be read from there."""
        copy = os.path.join(self.home, os.path.basename(path))
        shutil.copy(path, copy)
        return copy

    def write_settings(self, settings):
        os.makedirs(self.config, exist_ok=True)
        path = os.path.join(self.config, "settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)
        for folder, _, files in os.walk(self.config_home):
            os.chown(folder, self.uid, self.gid)
            for name in files:
                os.chown(os.path.join(folder, name), self.uid, self.gid)
        os.chown(self.home, self.uid, self.gid)

    def settings(self):
        with open(os.path.join(self.config, "settings.json")) as f:
            return json.load(f)


class Program(ProgramLines):
    """The test program as the desktop user: its output lines and the channel."""

    def __init__(self, user, extra_env=(), umask=None, bus=None, display=None, app_args=()):
        """bus: the address of a session bus to run on (a bus of its own
        when None).  display: what runs the program with a display (by
        default an X server of its own); [] when extra_env names one
        already.  app_args: the test program's options besides the user's."""
        self.user = user
        # The umask the user's session gives the program (and pkexec passes on).
        start = ["sh", "-c", 'umask %s && exec "$@"' % umask, "sh"] if umask else []
        on_bus = ["DBUS_SESSION_BUS_ADDRESS=" + bus] if bus else ["dbus-run-session", "--"]
        argv = [os.environ["BED_AS_USER"]] + start + ["env"] + list(extra_env) + [
                "XDG_CONFIG_HOME=" + user.config_home, "XDG_DATA_HOME=" + user.data_home,
                "XDG_CACHE_HOME=" + os.path.join(user.home, "cache"), "BROWSER=" + user.browser,
                "XDG_DATA_DIRS=" + user.data_dirs,
                "NO_AT_BRIDGE=1"] + on_bus + ([user.xserver, "--namespaced"] if display is None else display) + [
                user.app] + user.app_options + list(app_args)
        super().__init__(argv, stdin=True)
        self.calls = 0

    def call(self, command, args=None, timeout=60):
        """The command's answer through the channel page: ("ok", value) or ("error", text)."""
        self.calls += 1
        tag = "c%d" % self.calls
        self.send("eval tray callAndReport(%s, %s, %s)" % (json.dumps(tag), json.dumps(command), json.dumps(args)))
        report = self.wait_report(lambda r: r.get("tag") == tag, timeout)
        if report is None:
            return ("none", None)
        return ("ok", report["value"]) if report["ok"] else ("error", report["error"])

    def ready(self):
        """Waits until the pages answer through the channel: for the tray
        page's report that it has loaded (a call sent before it is lost),
        then for the answer to a call.  The bound leaves a crowded machine
        room: a start there can take a minute before the page loads."""
        end = time.monotonic() + 180
        self.wait_report(lambda r: r.get("loaded") == "tray", 180)

        def answers():
            self.calls += 1
            tag = "ready%d" % self.calls
            self.send("eval tray callAndReport(%s, 'get_platform', null)" % json.dumps(tag))
            return self.wait_line(lambda l: l.startswith("REPORT ") and tag in l, 1.0)
        return check(bool(wait_for(answers, max(1.0, end - time.monotonic()), 0)),
                     "the program's pages answer through the channel")

    def records(self, level="INFO", target="desktop_lib"):
        """The messages of the log records of that level and target, in order."""
        marker = "[%s][%s] " % (level, target)
        return [l.split(marker, 1)[1] for l in self.lines if marker in l]

    def log_since(self, mark, level="INFO", target="desktop_lib"):
        marker = "[%s][%s] " % (level, target)
        return [l.split(marker, 1)[1] for l in self.lines[mark:] if marker in l]

    def mark(self):
        return len(self.lines)

    def pid(self):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % entry) == self.user.app:
                        return int(entry)
                except OSError:
                    pass
        return None

    def kill(self):
        """SIGKILL to the program itself (no exit event, no hand-back)."""
        pid = self.pid()
        if pid:
            os.kill(pid, signal.SIGKILL)
        # The session's bus and X server end after it; slowly on a busy machine.
        self.proc.wait(120)

    def quit(self):
        self.send("quit")
        code = self.exit_code(30)
        if code is None:
            self.kill()
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.kill()


# ---------------------------------------------------------------- the machine's DNS


# What the bed's relays answer: either, as a resolver asks the second when
# the first is slow to answer.
RELAY_ANSWERS = (os.environ["BED_WHOAMI_RELAY1"], os.environ["BED_WHOAMI_RELAY2"])


def resolver_is(expected, what, timeout=20):
    """Polls the resolver until lookups reach one of the expected servers
    (NetworkManager writes resolv.conf a moment after a reapply)."""
    got = wait_for(lambda: whoami() in expected, timeout, 0.25)
    return check(bool(got), "%s: lookups answered by %s (got %s; resolv.conf %s)" % (
        what, " or ".join(expected), whoami(), open("/etc/resolv.conf").read().split()))


def on_relays(what):
    return resolver_is(RELAY_ANSWERS, what + ", on the relays")


def off_relays(what):
    return resolver_is((os.environ["BED_WHOAMI_NETWORK"],), what + ", the network's own server")


def settle():
    """Each switch makes NetworkManager restart DHCP on the device; one
    that follows the last lease too closely loses the lease's server.
    Waits until the lease that came after the device's last change is a
    second old (at once when the bed has no NetworkManager)."""
    if not os.environ.get("BED_NM_UUID"):
        return
    log = os.path.join(os.environ["BED_LOGS"], "NetworkManager.log")
    check(nm_lease.wait(30, log, os.environ["BED_DEV"], 1) == 0, "the lease settles")


# While the machine is on the relays the IP watch asks the service on its
# own clock: a turn registers the public address (GET and POST
# /api/dns/ips, then the "allow:" line) and the next one starts no sooner
# than the build's wait (--ip-watch-wait) after it ended.


def after_ip_watch_turn(program, gap):
    """Waits for the end of the IP watch's next turn, with no command
    running; the monotonic time its "allow:" line came, or None."""
    mark = program.mark()
    turn = wait_for(lambda: any(m.startswith("allow: ") and m.endswith(" registered on the relays")
                                for m in program.log_since(mark)), gap + 15, 0.02)
    return time.monotonic() if turn else None


# ---------------------------------------------------------------- steps


def expect(answer, value, what):
    ok = answer[0] == "ok" and answer[1] == value
    if ok and isinstance(value, dict):
        ok = list(answer[1].keys()) == list(value.keys())
    return check(ok, "%s answers %s (got %s)" % (what, json.dumps(value), json.dumps(answer[1])))


def expect_error(answer, text, what):
    return check(answer == ("error", text), "%s fails with %r (got %s)" % (what, text, answer))


def lines_in_order(found, wanted, what):
    """`wanted` appear in `found` in this order (other lines may come between)."""
    at = 0
    for line in found:
        if at < len(wanted) and line == wanted[at]:
            at += 1
    return check(at == len(wanted), "%s: the log lines %s in order (got %s)" % (what, wanted, found))


# What a bug report about a hand-back needs, in the program's own log at
# info level: the switch's device, way and what it replaced; the
# disconnect's choice; one line per entry handed back, with what was written.
NM_REPLACED = "the profile %s: ipv4.dns (none), the network's servers taken, ipv6.dns (none), ipv4.dns-priority 0"
NM_HANDED_BACK = ("the profile given ipv4.dns (none), ipv4.ignore-auto-dns no, ipv6.ignore-auto-dns no, "
                  "ipv6.dns (none), ipv4.dns-priority 0, reapplied")


def hand_back_logged(program, connected, disconnected, way, entry, replaced, wrote, what):
    """The lines of a connect logged since `connected` and of the disconnect
    (by the choice previous) since `disconnected`, the switch on the bed's
    device `way`, its one entry `entry`."""
    linux = "desktop_lib::dns::linux"
    device = os.environ["BED_DEV"]
    at_connect = program.log_since(connected, target=linux)
    ok = check(any(m.startswith("dns: changing the DNS of %s through %s: " % (device, way)) for m in at_connect),
               "%s: the connect names the device and the way (got %s)" % (what, at_connect))
    ok = lines_in_order(at_connect, ["dns: the switch on %s replaces %s" % (device, replaced)], what + ", connect") and ok
    return lines_in_order(program.log_since(disconnected, target=linux), [
        "dns: handing back by the disconnect choice previous: 1 recorded entry",
        "dns: hand-back of %s (%s): %s" % (entry, way, wrote)], what + ", disconnect") and ok


def sign_in(program, what="sign in"):
    mark = program.mark()
    answer = program.call("login_user", {"email": "  sara@example.com ", "password": " pw road "})
    expect(answer, {"email": "sara@example.com", "success": True}, what)
    lines_in_order(program.log_since(mark), ["command login_user", "login: signed in, session stored"], what)


def connect(program, service, what="connect"):
    mark = program.mark()
    answer = program.call("toggle_connection", {"enable": True})
    enabled = [m for m in program.log_since(mark, target="desktop_lib::dns") if m.startswith("dns enable: ")]
    message = enabled[0][len("dns enable: "):] if enabled else "?"
    expect(answer, {"connected": True, "ip_synced": True, "message": message, "replaced_ip": None}, what)
    return mark


def disconnect(program, what="disconnect"):
    mark = program.mark()
    answer = program.call("toggle_connection", {"enable": False})
    handed = [m for m in program.log_since(mark, target="desktop_lib::dns") if m.startswith("dns disable: ")]
    message = handed[0][len("dns disable: "):] if handed else "?"
    expect(answer, {"connected": False, "message": message}, what)
    check(message == "DNS handed back to the network" or message.startswith("DNS set to"),
          "%s: the hand-back's own text (%s)" % (what, message))


def view(program):
    answer = program.call("get_app_state")
    return answer[1] if answer[0] == "ok" else {}


def scenario_road(args, work):
    service = Service(args, work)
    user = User(args)
    program = Program(user)
    try:
        if not program.ready():
            return
        startup = [m for m in program.records() if m.startswith("startup: ")]
        check(any(m.startswith("startup: signed_in=false interface=dum0 dns_on_relays=false backup_on_disk=false "
                               "relay_latency=Some(") for m in startup), "the start-up line: %s" % startup)
        first = program.records()[0] if program.records() else ""
        check(first == 'KAVRO client 0.1.27 starting (release build), config="%s", log=Some("%s")' % (
            user.config, user.log_dir), "the setup's first line: %s" % first)
        off_relays("at start")

        # A refused password: the service's own text, nobody signed in.
        service.set(base_script(), **{"POST /api/auth/login": [
            {"status": 401, "body": {"error": "Wrong e-mail or password."}}]})
        expect_error(program.call("login_user", {"email": "sara@example.com", "password": "bad"}),
                     "Wrong e-mail or password.", "a refused password")
        service.set(base_script())

        # Sign in, connect, disconnect, sign out: the road of the pages.
        sign_in(program)
        st = os.stat(user.session)
        check(st.st_uid == user.uid and (st.st_mode & 0o777) == 0o600, "the session file is the user's, mode 0600")
        body = wait_for(lambda: (service.last("POST", "/api/auth/login") or {}).get("body") ==
                        '{"email":"sara@example.com","password":" pw road "}', 3, 0.05)
        check(body, "the address trimmed, the password as typed: %s" % service.last("POST", "/api/auth/login"))
        mark = connected = connect(program, service)
        lines_in_order(program.log_since(mark), [
            "command toggle_connection enable=true", "allow: %s registered on the relays" % PUBLIC_IP,
            "connect: %s is allowed on the relays" % PUBLIC_IP], "connect")
        posted = service.last("POST", "/api/dns/ips")
        check(posted and json.loads(posted["body"]) == {"ip": PUBLIC_IP, "label": "Desktop Client"},
              "the address is registered with the service, with the token: %s" % posted)
        check(posted and posted["headers"].get("authorization") == "Bearer tok-road-1", "the request carries the token")
        on_relays("connected")
        check(os.path.exists(user.backup), "the backup of the replaced DNS is on disk")
        state = view(program)
        check(state.get("connected") is True and state.get("logged_in") is True and state.get("public_ip") == PUBLIC_IP,
              "the view: connected, signed in, the public address")
        settle()
        # Right after the IP watch's turn, so that until its next one
        # whatever the service is asked is the disconnect's own.
        turn = after_ip_watch_turn(program, args.ip_watch_wait)
        check(turn, "the IP watch registers the address on its own while connected")
        mark = program.mark()
        asked = len(service.settled())
        disconnect(program)
        lines_in_order(program.log_since(mark), ["command toggle_connection enable=false"], "disconnect")
        uuid = os.environ["BED_NM_UUID"]
        hand_back_logged(program, connected, mark, "networkmanager", uuid, NM_REPLACED % uuid, NM_HANDED_BACK,
                         "the log of a hand-back")
        off_relays("disconnected")
        check(not os.path.exists(user.backup), "the backup is gone once handed back")
        extra = service.asked_since(asked)
        # (less a margin for the moment it took to see the turn's line)
        check(turn and time.monotonic() - turn < args.ip_watch_wait - 5,
              "the disconnect and its record fit before the IP watch's next turn")
        check(not extra, "disconnecting asks the service nothing: %s" % extra)
        settle()

        # The device limit without auto-replace: nothing switched.
        service.set(base_script(), **{"POST /api/dns/ips": [{"status": 409, "body": LIMIT}]})
        expect(program.call("toggle_connection", {"enable": True}),
               {"connected": False, "current_ips": LIMIT["current_ips"], "new_ip": PUBLIC_IP, "quota_full": True},
               "connect at the device limit")
        off_relays("at the device limit")

        # With auto-replace the last address goes.
        expect(program.call("set_auto_replace", {"enabled": True}), None, "auto-replace on")
        service.set(base_script(), **{"POST /api/dns/ips": [{"status": 409, "body": LIMIT}, {"status": 201, "body": {}}]})
        mark = program.mark()
        answer = program.call("toggle_connection", {"enable": True})
        check(answer[0] == "ok" and answer[1].get("connected") is True and answer[1].get("replaced_ip") == "198.51.100.8",
              "connect with auto-replace replaces the last address: %s" % (answer,))
        check("allow: %s replaced 198.51.100.8" % PUBLIC_IP in program.log_since(mark), "the replacement is logged")
        on_relays("connected in place of another device")
        settle()
        disconnect(program, "disconnect after the replacement")
        off_relays("disconnected again")
        expect(program.call("set_auto_replace", {"enabled": False}), None, "auto-replace off")
        settle()

        # Replacing a device from the device-limit dialog.
        service.set(base_script())
        mark = program.mark()
        answer = program.call("replace_quota_ip", {"replaceIp": "198.51.100.7"})
        enabled = [m for m in program.log_since(mark, target="desktop_lib::dns") if m.startswith("dns enable: ")]
        expect(answer, {"connected": True, "ip_synced": True,
                        "message": enabled[0][len("dns enable: "):] if enabled else "?",
                        "replaced_ip": "198.51.100.7"}, "replace a device")
        check("command replace_quota_ip: %s replaces 198.51.100.7" % PUBLIC_IP in program.log_since(mark),
              "the replacement's start line")
        on_relays("connected after replacing a device")

        # The exit hub and the address list while connected.
        mark = program.mark()
        expect(program.call("switch_exit_hub", {"hub": "hetzner"}),
               {"exit_hub": "hetzner", "message": "Switched", "success": True, "warning": None, "warning_en": None},
               "switch the exit hub")
        check("command switch_exit_hub hub=hetzner" in program.log_since(mark), "the hub's start line")
        hub = service.last("POST", "/api/dns/exit-hub")
        check(hub and json.loads(hub["body"]) == {"hub": "hetzner"}, "the hub goes to the service")
        expect_error(program.call("remove_ip", {"ip": PUBLIC_IP}),
                     "Disconnect first: this is the IP you are connected with.", "remove the connected address")
        answer = program.call("remove_ip", {"ip": "198.51.100.7"})
        check(answer[0] == "ok" and answer[1].get("logged_in") is True and len(answer[1]) == 31,
              "remove another address: the view (%s)" % (answer[0],))
        check(service.last("DELETE", "/api/dns/ips/198.51.100.7"), "the deletion reaches the service")
        expect_error(program.call("remove_ip", {"ip": "198.51.100.7/../../auth/me"}), "Not a valid IPv4 address.",
                     "a path in place of an address")
        settle()

        # Signing out while connected: the DNS goes back first.
        mark = program.mark()
        expect(program.call("logout_user"), {"dns_error": None, "success": True}, "sign out")
        check(program.log_since(mark)[:1] == ["command logout_user"], "the sign-out's start line")
        off_relays("signed out")
        check(not os.path.exists(user.session), "the session file is gone")
        check(user.settings().get("user_email") is None, "settings.json holds no label")
        settle()

        # The browser sign-in: the launcher gets the address, the poll waits, then signs in.
        expect(program.call("browser_login_start"), {"code": "RD-42", "expires_in": 300, "interval": 1,
                                                     "url": "https://panel.kavro.test/device?code=RD-42"},
               "browser sign-in starts")
        check(wait_for(lambda: os.path.exists(user.opened) and
                       open(user.opened).read() == "https://panel.kavro.test/device?code=RD-42\n", 10),
              "the browser is handed the address as one argument")
        expect(program.call("browser_login_poll"), {"status": "pending"}, "poll before the confirmation")
        expect(program.call("browser_login_poll"), {"email": "web@example.com", "status": "ok"}, "poll once confirmed")
        check(view(program).get("user_email") == "web@example.com", "signed in from the browser")

        # A 401 at each step: signed out, and the DNS back on the network.
        steps = [
            ("connect", "GET /api/dns/ips", lambda: program.call("toggle_connection", {"enable": True}), True),
            ("the exit hub", "POST /api/dns/exit-hub", lambda: program.call("switch_exit_hub", {"hub": "ovh"}), True),
            ("replacing a device", "POST /api/dns/ips",
             lambda: program.call("replace_quota_ip", {"replaceIp": "198.51.100.7"}), True),
            ("removing an address", "DELETE /api/dns/ips/198.51.100.7",
             lambda: program.call("remove_ip", {"ip": "198.51.100.7"}), True),
            ("the refresh", "GET /api/dns/ips", lambda: program.call("refresh_state"), False),
        ]
        for name, endpoint, step, fails in steps:
            service.set(base_script())
            if not view(program).get("logged_in"):
                sign_in(program, "sign in before a 401 at " + name)
            connect(program, service, "connect before a 401 at " + name)
            on_relays("before a 401 at " + name)
            settle()
            service.set(base_script(), **{endpoint: REJECTED})
            mark = program.mark()
            answer = step()
            if fails:
                expect_error(answer, EXPIRED, "a 401 at " + name)
                check("session rejected by the server, signing this device out" in
                      program.log_since(mark, level="WARN"), "a 401 at %s: the warning" % name)
            else:
                check(answer[0] == "ok" and answer[1].get("logged_in") is False,
                      "a 401 at %s: the view of a signed-out device" % name)
            off_relays("a 401 at " + name)
            check(not os.path.exists(user.session) and not os.path.exists(user.backup),
                  "a 401 at %s: no session file, no backup" % name)
            settle()

        # Quitting while connected hands the DNS back in the exit event.
        service.set(base_script())
        sign_in(program, "sign in before quitting")
        connect(program, service, "connect before quitting")
        on_relays("before quitting")
        settle()
        mark = program.mark()
        check(program.quit() == 0, "quit ends the program with exit code 0")
        after = program.log_since(mark, target="desktop_lib::dns")
        check(any(m.startswith("dns disable: ") for m in after) and "quitting" in program.log_since(mark),
              "quitting hands the DNS back: %s" % after)
        off_relays("after quitting")
        check("tok-road" not in "\n".join(program.lines) and "pw road" not in "\n".join(program.lines)
              and "road-secret" not in "\n".join(program.lines), "no token, password or secret in the log")
    finally:
        program.stop()
        service.stop()


# The restart rows, each from its own start (signed in afresh where it
# needs to be), so that ctest runs the groups side by side.
RESTART_GROUPS = {"restart.account": slice(0, 3), "restart.answer": slice(3, 6)}


def scenario_restart(args, work, group):
    """Killed right after a connect, then started again (the reconciliation's table)."""
    service = Service(args, work)
    user = User(args)
    rows = [
        # name, signed in at restart, script at restart, keep, signed in after, the service asked
        ("signed out", False, {}, None, False),
        ("allowed", True, {}, True, True),
        ("rejected", True, {"GET /api/dns/ips": REJECTED}, False, False),
        ("the client's own refusal (a private range)", True,
         {"GET /api/dns/ips": [{"body": ip_status("10.8.0.2", owned=True)}]}, False, True),
        ("the service out of reach", True, {"GET /api/dns/ips": [{"drop": True}]}, True, True),
        ("the device limit", True, {"POST /api/dns/ips": [{"status": 409, "body": LIMIT}]}, False, True),
    ][RESTART_GROUPS[group]]
    try:
        for name, signed_in, script, keep, signed_in_after in rows:
            print("--- restart: " + name, flush=True)
            service.set(base_script())
            program = Program(user)
            try:
                if not program.ready():
                    return
                if not view(program).get("logged_in"):
                    sign_in(program, name + ": sign in")
                connect(program, service, name + ": connect")
                program.kill()
            finally:
                program.stop()
            on_relays(name + ": killed right after the connect")
            check(os.path.exists(user.backup), name + ": the backup stays on disk")
            if not signed_in:
                os.remove(user.session)
            service.set(base_script(), **script)
            asked = len(service.settled())
            settle()

            program = Program(user)
            try:
                program.ready()
                check(wait_for(lambda: any("startup: signed_in=%s interface=dum0 dns_on_relays=true "
                                           "backup_on_disk=true relay_latency=Some(" % str(signed_in).lower() in m
                                           for m in program.records()), 30),
                      name + ": the start-up line")
                if keep is None:
                    check(wait_for(lambda: "startup: DNS was left on the relays with nobody signed in, switching it "
                                   "off them" in program.records(level="WARN"), 30), name + ": the warning")
                    off_relays(name + ": handed back")
                    extra = service.asked_since(asked)
                    check(not extra, name + ": the service is not asked: %s" % extra)
                else:
                    wanted = "startup: DNS was left on the relays by an earlier run, keep=%s" % str(keep).lower()
                    check(wait_for(lambda: wanted in program.records(), 30), name + ": " + wanted)
                    if keep:
                        on_relays(name + ": kept")
                        check(os.path.exists(user.backup), name + ": the backup stays")
                    else:
                        off_relays(name + ": handed back")
                        check(wait_for(lambda: not os.path.exists(user.backup), 10), name + ": the backup is gone")
                check(wait_for(lambda: view(program).get("logged_in") == signed_in_after, 20),
                      name + ": signed in afterwards: %s" % signed_in_after)
                check(wait_for(lambda: view(program).get("connected") == bool(keep), 20),
                      name + ": the connected flag follows the machine")
                settle()
                service.set(base_script())
                if keep:
                    disconnect(program, name + ": disconnect")
                    off_relays(name + ": disconnected")
                    settle()
                check(program.quit() == 0, name + ": quit")
            finally:
                program.stop()
    finally:
        service.stop()


def scenario_restart_cut(args, work):
    service = Service(args, work)
    try:
        hand_back_cut_short(User(args), service)
    finally:
        service.stop()


def hand_back_cut_short(user, service):
    """Killed during a disconnect, after nmcli connection modify and before
    the backup file went: the next start finishes the hand-back."""
    name = "killed during a disconnect"
    print("--- restart: " + name, flush=True)
    wrappers = os.path.join(user.home, "crash-bin")
    armed = os.path.join(user.home, "crash-armed")
    os.makedirs(wrappers, exist_ok=True)
    # The program's hand-back (ignore-auto-dns back to no) kills the program
    # once the change is made, when armed; everything else goes through.
    with open(os.path.join(wrappers, "nmcli"), "w") as f:
        f.write("#!/bin/sh\n/usr/bin/nmcli \"$@\"; rc=$?\n"
                "case \"$*\" in \"connection modify \"*\" ipv4.ignore-auto-dns no\"*) ;; *) exit $rc ;; esac\n"
                "if rm '%s' 2>/dev/null; then kill -KILL $PPID; fi\nexit $rc\n" % armed)
    os.chmod(os.path.join(wrappers, "nmcli"), 0o755)
    for path in (wrappers, os.path.join(wrappers, "nmcli")):
        os.chown(path, user.uid, user.gid)
    service.set(base_script())
    program = Program(user, ["PATH=%s:/usr/local/bin:/usr/bin:/bin" % wrappers])
    try:
        if not program.ready():
            return
        if not view(program).get("logged_in"):
            sign_in(program, name + ": sign in")
        connect(program, service, name + ": connect")
        on_relays(name + ": connected")
        settle()
        with open(armed, "w"):
            pass
        os.chown(armed, user.uid, user.gid)
        program.send("eval tray callAndReport('cut', 'toggle_connection', {\"enable\": false})")
        check(program.exit_code(60) is not None, name + ": the program ends during the hand-back")
    finally:
        program.stop()
    check(not os.path.exists(armed), name + ": killed at the stand-in")
    saved = open(user.backup).read() if os.path.exists(user.backup) else ""
    check('"handing_back":true' in saved, name + ": the backup says its hand-back began: %s" % saved)
    settle()

    program = Program(user)
    try:
        program.ready()
        # The profile no longer names the relays, but the kill came before
        # the reapply: the device still uses them, and lookups go there.
        check(wait_for(lambda: any("startup: signed_in=true interface=dum0 dns_on_relays=true backup_on_disk=true "
                                   "relay_latency=Some(" in m for m in program.records()), 30),
              name + ": the start-up line")
        check(wait_for(lambda: "startup: the last run ended while handing the DNS back, finishing that" in
                       program.records(level="WARN"), 30), name + ": the hand-back is finished")
        off_relays(name + ": handed back")
        check(wait_for(lambda: not os.path.exists(user.backup), 10), name + ": the backup is gone")
        check(wait_for(lambda: view(program).get("connected") is False, 20), name + ": not connected")
        settle()
        check(program.quit() == 0, name + ": quit")
    finally:
        program.stop()


def road_arguments(what, choices):
    """The command line of a road script (WHAT is one of CHOICES, then the
    programs and the service's port) and the road's working folder in the
    bed user's home."""
    parser = argparse.ArgumentParser()
    parser.add_argument(what, choices=choices)
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ip-watch-wait", type=float, required=True,
                        help="the program's wait between IP watch cycles, in seconds")
    args = parser.parse_args()
    work = os.path.join(os.environ["BED_HOME"], "road-work")
    os.makedirs(work, exist_ok=True)
    return args, work


def main():
    args, work = road_arguments("scenario", ["road", "restart.cut"] + sorted(RESTART_GROUPS))
    if args.scenario in RESTART_GROUPS:
        scenario_restart(args, work, args.scenario)
    else:
        {"road": scenario_road, "restart.cut": scenario_restart_cut}[args.scenario](args, work)
    return tally()


if __name__ == "__main__":
    sys.exit(main())
