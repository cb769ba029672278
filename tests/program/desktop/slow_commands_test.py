#!/usr/bin/python3
"""Commands the service answers 15 to 20 s late, called from the pages in
the client's own engine: each answer reaches the page that asked, and the
program lives through all of them (run through dbus-run-session and
helpers/xserver.py, in a network namespace of its own).

  slow_commands_test.py channel --app PATH --service PATH --pki DIR --port N
      the test program with the desktop test's pages (main and tray)
  slow_commands_test.py program --app PATH --service PATH --pki DIR --port N
      the test program with the program's own pages (main and tray)

The engine makes the values of the page channel in one script context that
it replaces once it has been idle for a while.  The calls come in bursts:
a burst, a pause longer than that idle time with the first burst still
waiting for the service, then a second burst while the first is answered.
So every round has calls made in one context and answered after the
engine moved on to the next, and ends with the channel idle again.
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "helpers"))
from desktop_session import check, failures, scratch_folder, tally, wait_for, Proc, make_env  # noqa: E402
import fake_script  # noqa: E402

# Longer than the time the engine keeps an idle script context.
IDLE_PAUSE = 11
PHONE = "09121234567"
# The service's answers to the phone-code request, in the order it reads
# the requests: each is late, and each says which one it is.
DELAYS_MS = [15000, 16500, 18000, 19500, 15000, 20000, 15000, 17000, 19000, 16000, 18500, 15500, 17500, 20000]
SENT = [{"phone": PHONE, "expires_in": 100 + i, "resend_in": 60} for i in range(len(DELAYS_MS))]
TARGET = "/api/auth/phone/send"
SCRIPT = {"POST " + TARGET: [{"status": 200, "delay_ms": d, "body": body} for d, body in zip(DELAYS_MS, SENT)]}
# The rounds: two bursts each, the second after the pause; a round starts
# once the one before it is answered and the engine has been idle again.
ROUNDS = [(("tray", "main", "tray", "main", "tray"), ("main",)), (("main", "tray", "main", "tray", "main"), ("tray",))]

# Calls a command from the page and reports the outcome with its tag.
CALL = ("(function(){var k=window.__KAVRO__;k.invoke(%s,%s).then("
        "function(v){return k.invoke('report',{tag:%s,ok:true,value:v});},"
        "function(e){return k.invoke('report',{tag:%s,ok:false,error:String(e)});});})()")


class Service:
    """kavro_fake_service on the fixed port, with the test authority's certificate."""

    def __init__(self, args, root):
        self.script_file = os.path.join(root, "script.json")
        self.record = os.path.join(root, "requests.jsonl")
        fake_script.write(self.script_file, SCRIPT)
        self.proc = subprocess.Popen(
            [args.service, "--address", "127.0.0.1", "--port", str(args.port), "--script", self.script_file,
             "--record", self.record, "--cert", os.path.join(args.pki, "server.pem"),
             "--key", os.path.join(args.pki, "server.key"), "--ca", os.path.join(args.pki, "ca.pem")],
            stdout=subprocess.PIPE, text=True)
        self.info = self.proc.stdout.readline()

    def requests(self, target):
        try:
            with open(self.record) as f:
                return [json.loads(l) for l in f if l.strip() and json.loads(l)["target"] == target]
        except (OSError, ValueError):
            return []

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def test_program(args):
    url = "https://127.0.0.1:%d" % args.port
    if args.scenario == "channel":
        return [args.app, "--pages", "channel", "--setup", "page", "--service", url, "--page-quick-repeat", "120"]
    return [args.app, "--pages", "program", "--setup", "recording", "--service", url]


def pages_ready(args, app):
    """Both pages loaded and, with the channel pages, the state registered
    and the main page's own checks over (their calls would fill the pauses)."""
    if args.scenario == "channel":
        def both():
            return {"main", "tray"} <= {json.loads(l[7:]).get("loaded") for l in app.lines if l.startswith("REPORT ")}
        loaded = wait_for(both, 300)
        check(bool(loaded), "both channel pages have loaded")
        checked = app.wait_report(lambda r: r.get("window") == "main" and "results" in r, 300)
        check(checked is not None, "the main page's own checks are over")
        return bool(loaded)
    loaded = wait_for(lambda: all(any("ui[%s] page loaded: /%s" % (w, p) in l for l in app.lines)
                                  for w, p in (("main", "index.html"), ("tray", "tray.html"))), 300)
    check(bool(loaded), "both program pages have loaded")
    # The main page asks for the exit path every 2 s while it is seen: a
    # hidden window leaves the channel idle, as in a session spent in the
    # tray.  Hidden, the page still runs and answers.
    app.send("hide main")
    check(app.wait_line(lambda l: l == "STEP-DONE hide", 60) is not None, "the main window is hidden")
    return bool(loaded)


def call(app, window, tag):
    script = CALL % (json.dumps("phone_login_send"), json.dumps({"phone": PHONE}), json.dumps(tag), json.dumps(tag))
    app.send("eval %s %s" % (window, script))


def answers(app, tags):
    found = {}
    for line in app.lines:
        if line.startswith("REPORT "):
            report = json.loads(line[7:])
            if report.get("tag") in tags:
                found[report["tag"]] = report
    return found


def run(args, root):
    service = Service(args, root)
    check(str(args.port) in service.info, "the fake service serves on port %s: %s" % (args.port, service.info.strip()))
    app = Proc(test_program(args), make_env(root), stdin=True)
    try:
        if not pages_ready(args, app):
            return
        # The main page's own checks may have asked already.
        before = len(service.requests(TARGET))
        tags = []
        for number, (first, second) in enumerate(ROUNDS):
            round_tags = []
            for burst, windows in (("a", first), ("b", second)):
                if burst == "b":
                    time.sleep(IDLE_PAUSE)
                for i, window in enumerate(windows):
                    tag = "r%d%s%d-%s" % (number, burst, i, window)
                    round_tags.append(tag)
                    call(app, window, tag)
            # The longest delay, and as long again for a busy machine.
            done = wait_for(lambda: len(answers(app, round_tags)) == len(round_tags), 2 * max(DELAYS_MS) / 1000 + 30)
            check(bool(done), "round %d: every call is answered: %s of %s" % (
                number, sorted(answers(app, round_tags)), round_tags))
            check(app.proc.poll() is None, "round %d: the program still runs (exit status %s)" % (
                number, app.proc.poll()))
            tags += round_tags
            if not done or app.proc.poll() is not None:
                break
            # Idle again, the engine lets go of the context the late
            # answers went back through.
            time.sleep(IDLE_PAUSE)
            check(app.proc.poll() is None, "round %d: the program still runs once the channel was idle (exit status %s)"
                  % (number, app.proc.poll()))

        got = answers(app, tags)
        for tag, report in sorted(got.items()):
            check(report["ok"] and report["value"] in SENT, "%s is answered with what the service sent: %s" % (tag, report))
        values = sorted(json.dumps(r.get("value"), sort_keys=True) for r in got.values())
        check(values == sorted(json.dumps(s, sort_keys=True) for s in SENT[before:before + len(tags)]),
              "each of the service's answers reached exactly one call")
        asked = len(service.requests(TARGET)) - before
        check(asked == len(tags), "the service was asked once per call: %d of %d" % (asked, len(tags)))
        app.send("quit")
        check(app.exit_code(60) == 0, "the program quits with exit code 0 (status %s)" % app.proc.poll())
    finally:
        app.stop()
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=("channel", "program"))
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    with scratch_folder("kavro-slow-") as root:
        run(args, root)
    tally()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
