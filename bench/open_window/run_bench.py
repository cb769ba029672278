#!/usr/bin/python3
"""What an open window costs while something on it moves: CPU of the
client's own process and of its web process (the main page and the tray
pop-up share one), and the frames that reach each window, for each state
beside the same window with every animation of its pages paused, the two
measured one after the other in the same round so that the machine's load
weighs on both alike:

  pulse    the main window signed in, idle: the address pill's dot pulses
  busy     the power switch busy (its thumb tugs, its ring turns, its halo
           breathes), the pill still pulsing
  dialog   the settings dialog open over the busy switch: everything
           behind it should hold still
  tray     the tray pop-up shown (see-through, over a compositor), its
           own pill pulsing, beside the main window held still

Paused means a style sheet in both pages that pauses every animation of
every element and pseudo-element: what the window costs when nothing
moves.  Frames are the batches of damage the X server sees on the window
(XDamage); "px/frame" is the area of that damage per frame, what the client
copied to the screen.  Each state's goal is a difference to its paused
twin, in points of one core (both processes together): pulse +5, busy +15.
The tray's paused row beside the pulse's is what the pop-up costs shown
with nothing moving on it: the report gives the difference.

  bench/open_window/run_bench.py BUILD_DIR [--seconds 20] [--rounds 2] [--scale 1]
                                 [--states pulse,busy,dialog,tray]

BUILD_DIR is a build with the tests (kavro_test_program, kavro_fake_service,
tests/test-pki).  The bench makes its own network namespace (the client
must reach nothing but the fake service), virtual X server (1280 x 1024,
or 2560 x 2048 at --scale 2), session bus and compositor (xcompmgr, for
the see-through tray window); it needs root or user namespaces.  Each
round measures every state for --seconds, animated and paused, the order
of the two swapped from round to round.  The first round starts, at least
--settle seconds after the pages loaded, when the client has come to rest
after its start: the main window shown and the pop-up hidden, every
animation paused, as the pulse's paused row, the client's cost has stopped
falling (the last three looks of 4 s within a point of one core, or a
fifth, of the cheapest look so far; at most 180 s).  A fixed mark does not do: what
the window costs at rest is not known before, and rises with the
machine's load.  The report sets that cost beside the paused rows of the
main window alone, which would come out clearly cheaper had start-up work
still run into the rounds.  The machine's load average is printed at the
start and the end: compare the rows of one run, not runs on machines
under different loads.
"""
import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "program", "common"))
sys.path.insert(0, os.path.join(ROOT, "tests", "program", "pet"))

PORT = 18461
MAIN_TITLE = "KAVRO Rode-Raduvuro RIV"
TRAY_TITLE = "KAVRO Quick Access"
STATES = ("pulse", "busy", "dialog", "tray")
GOALS = {"pulse": 5.0, "busy": 15.0}
# The states whose paused rows show the main window alone, as at rest.
MAIN_ALONE = ("pulse", "busy", "dialog")
LOOK = 4  # seconds of one look at the client's cost while it comes to rest
LOOKS = 3  # the looks at rest in a row that end the wait

# Keeps classes on elements whatever the page renders meanwhile (a refresh
# redraws the switch and the pill): the bench decides what they show.
KEEP = ("(() => { const keep = window.__benchKeep || (window.__benchKeep = new Map()); "
        "const [id, cls, on] = ARGS; const el = document.getElementById(id); if (!el) return false; "
        "const key = id + ' ' + cls; const old = keep.get(key); if (old) { old.disconnect(); keep.delete(key); } "
        "const apply = () => { if (el.classList.contains(cls) !== on) el.classList.toggle(cls, on); }; "
        "apply(); const watch = new MutationObserver(apply); "
        "watch.observe(el, {attributes: true, attributeFilter: ['class']}); keep.set(key, watch); return true; })()")
PAUSE = ("(() => { let s = document.getElementById('bench-pause'); const on = ARGS; "
         "if (on && !s) { s = document.createElement('style'); s.id = 'bench-pause'; "
         "s.textContent = '*, *::before, *::after { animation-play-state: paused !important; }'; "
         "document.head.appendChild(s); } if (!on && s) s.remove(); return true; })()")


def keep(app, label, element, cls, on):
    return app.ask(label, KEEP.replace("ARGS", json.dumps([element, cls, on]))) == {"value": True}


def pause(app, on, state=None):
    for label in ("main", "tray"):
        # The tray's rows hold the main window still: they count the pop-up.
        held = on or (state == "tray" and label == "main")
        if app.ask(label, PAUSE.replace("ARGS", json.dumps(held))) != {"value": True}:
            sys.exit("the %s page cannot be paused" % label)


class Damage(threading.Thread):
    """The frames that reach one X window (one non-empty damage report per
    batch since the last count) and the area of what was drawn into it
    (the raw rectangles)."""

    def __init__(self, window_id):
        super().__init__(daemon=True)
        from Xlib import display
        from Xlib.ext import damage
        self.display = display.Display()
        self.display.damage_query_version()
        window = self.display.create_resource_object("window", window_id)
        self.frames_handle = window.damage_create(damage.DamageReportNonEmpty)
        self.raw_handle = window.damage_create(damage.DamageReportRawRectangles)
        self.display.sync()
        self.frames = 0
        self.pixels = 0
        self.lock = threading.Lock()
        self.running = True

    def run(self):
        while self.running:
            if not self.display.pending_events():
                select.select([self.display.fileno()], [], [], 0.2)
            while self.display.pending_events():
                event = self.display.next_event()
                if getattr(event, "damage", None) == self.frames_handle:
                    with self.lock:
                        self.frames += 1
                    self.display.damage_subtract(self.frames_handle)
                elif getattr(event, "damage", None) == self.raw_handle:
                    with self.lock:
                        self.pixels += event.area.width * event.area.height
            self.display.flush()

    def read(self):
        with self.lock:
            return self.frames, self.pixels


def window_id(title):
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    for word in out.split():
        if word.startswith("0x"):
            return int(word, 16)
    return None


def measure(app, seconds, windows):
    """CPU of the client's process and of its web processes (per cent of one
    core), and per window frames a second and damaged pixels a frame."""
    import pet_desktop as pd
    web = pd.web_processes(app.proc.pid)
    time.sleep(1)  # the change asked for has reached the screen
    start_damage = {name: d.read() for name, d in windows.items()}
    start = time.monotonic()
    ui0 = pd.cpu_seconds(app.proc.pid)
    web0 = {p: pd.cpu_seconds(p) for p in web}
    time.sleep(seconds)
    took = time.monotonic() - start
    web_cpu = 0.0
    for p, before in web0.items():
        try:
            web_cpu += pd.cpu_seconds(p) - before
        except OSError:
            sys.exit("a web process ended during the bench")
    result = {"ui": 100 * (pd.cpu_seconds(app.proc.pid) - ui0) / took, "web": 100 * web_cpu / took}
    for name, d in windows.items():
        frames, pixels = d.read()
        frames -= start_damage[name][0]
        pixels -= start_damage[name][1]
        result[name] = (frames / took, pixels / frames if frames else 0)
    return result


def processor(app):
    """CPU seconds so far of the client and its web processes together."""
    import pet_desktop as pd
    return pd.cpu_seconds(app.proc.pid) + sum(pd.cpu_seconds(p) for p in pd.web_processes(app.proc.pid))


def near(cost, floor):
    """Whether `cost` (per cent of one core) is no more than `floor` and the
    noise of a look: a point of one core (the clock ticks of three
    processes over 4 s), or a fifth of the floor where that is more."""
    return cost <= floor + max(1.0, 0.2 * floor)


def wait_quiet(app, most):
    """Waits, the main window shown alone and every animation paused, until
    the client's start-up work has ended: the last LOOKS looks cost no more
    than the cheapest look so far, give or take its noise.  Under load that
    work runs long past a fixed settling time, and what was left of it was
    counted to the first row measured (the pulse, animated).  Returns the
    seconds waited and the cost at rest (of the last LOOKS looks), or None
    for the seconds after `most`."""
    app.send("hide tray")
    app.send("show main")
    pause(app, True)
    start = time.monotonic()
    costs = []
    while True:
        before, at = processor(app), time.monotonic()
        time.sleep(LOOK)
        costs.append(100 * (processor(app) - before) / (time.monotonic() - at))
        rest = mean(costs[-LOOKS:])
        if len(costs) >= LOOKS and all(near(c, min(costs)) for c in costs[-LOOKS:]):
            return time.monotonic() - start, rest
        if time.monotonic() - start >= most:
            return None, rest


def set_state(app, state):
    """Shows what a state shows; the states differ only in that."""
    busy = state in ("busy", "dialog")
    if not keep(app, "main", "heroSwitch", "busy", busy):
        sys.exit("the switch cannot be made busy")
    if not keep(app, "main", "settingsModal", "open", state == "dialog"):
        sys.exit("the settings dialog cannot be opened")
    if state == "tray":
        app.send("show tray")
    else:
        app.send("hide tray")
        app.send("show main")


def client_class():
    import pet_desktop as pd

    class Client(pd.PetApp):
        """The test program with the program's own setup against the fake
        service, asked and driven as the mascot's tests do."""

        def __init__(self, argv, env, root):
            pd.Proc.__init__(self, argv, env, stdin=True)
            self.root, self.asked = root, 0

    return Client


def start_service(build, work):
    pki = os.path.join(build, "tests", "test-pki")
    service = subprocess.Popen(
        [os.path.join(build, "tests", "kavro_fake_service"), "--address", "127.0.0.1", "--port", str(PORT),
         "--preset", "signed-in", "--record", os.path.join(work, "requests.jsonl"),
         "--cert", os.path.join(pki, "server.pem"), "--key", os.path.join(pki, "server.key"),
         "--ca", os.path.join(pki, "ca.pem")], stdout=subprocess.PIPE, text=True)
    if not service.stdout.readline():
        sys.exit("the fake service did not start")
    return service


def inner(args):
    import pet_desktop as pd
    from desktop_session import make_env
    Client = client_class()
    work = tempfile.mkdtemp(prefix="kavro-open-window-")
    compositor = service = app = None
    windows = {}
    try:
        compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        service = start_service(args.build, work)
        env = make_env(work)
        env["GDK_SCALE"] = str(args.scale)
        config = os.path.join(env["XDG_CONFIG_HOME"], pd.APP_ID)
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "session"), "w") as f:
            f.write("tok-bench")
        os.chmod(os.path.join(config, "session"), 0o600)
        app = Client([os.path.join(args.build, "tests", "kavro_test_program"), "--pages", "program", "--setup",
                      "recording", "--service", "https://127.0.0.1:%d" % PORT], env, work)
        signed_in = "!!document.querySelector('#topbarUserEmail') && " \
                    "document.querySelector('#topbarUserEmail').textContent.includes('@')"
        if not pd.wait_for(lambda: (app.ask("main", signed_in, 5) or {}).get("value"), 90, 1):
            sys.exit("the main page did not show a signed-in account")
        app.send("show tray")
        if not pd.wait_for(lambda: app.ask("tray", "document.readyState", 5) == {"value": "complete"}, 60, 1):
            sys.exit("the tray page did not load")
        for title, name in ((MAIN_TITLE, "main"), (TRAY_TITLE, "tray")):
            found = window_id(title)
            if found is None:
                sys.exit("no window %r" % title)
            windows[name] = Damage(found)
            windows[name].start()
        # The pills pulse as a signed-in account's do whose address is
        # allowed, whatever the service's answers say of this machine.
        if not keep(app, "main", "quickIpPill", "on", True) or not keep(app, "tray", "ipSyncBadge", "on", True):
            sys.exit("the pills cannot be made to pulse")
        time.sleep(args.settle)
        quiet, rest = wait_quiet(app, 180)
        if quiet is None:
            print("the client did not come to rest within 180 s, every animation paused (%.1f %% of a core at "
                  "the end): the first rows may hold start-up work" % rest, flush=True)
        else:
            print("the client came to rest %.0f s after the settling time, at %.1f %% of a core"
                  % (quiet, rest), flush=True)
        for line in app.log_lines("draw their pages"):
            print(line.strip(), flush=True)
        load = [os.getloadavg()]
        results = {s: {"animated": [], "paused": []} for s in args.states}
        for round_ in range(args.rounds):
            for state in args.states:
                set_state(app, state)
                time.sleep(3)  # what the change set moving ends (a dialog's opening)
                order = ("animated", "paused") if round_ % 2 == 0 else ("paused", "animated")
                for kind in order:
                    pause(app, kind == "paused", state)
                    results[state][kind].append(measure(app, args.seconds, windows))
                    r = results[state][kind][-1]
                    print("round %d %-7s %-9s client %5.1f %%  web %5.1f %%  main %5.1f frames/s  tray %5.1f frames/s"
                          % (round_ + 1, state, kind, r["ui"], r["web"], r["main"][0], r["tray"][0]), flush=True)
        pause(app, False)
        load.append(os.getloadavg())
    finally:
        for d in windows.values():
            d.running = False
        if app is not None:
            app.send("quit")
            app.stop()
        for proc in (service, compositor):
            if proc is not None:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    report(args, results, load, rest)


def mean(values):
    return sum(values) / len(values) if values else float("nan")


def report(args, results, load, rest):
    print("\n%d rounds of %d s per row, scale %d; load average %.1f at the start, %.1f at the end; "
          "100 %% is one core" % (args.rounds, args.seconds, args.scale, load[0][0], load[1][0]))
    print("%-8s %-9s %9s %9s %9s %11s %12s %11s %12s" % ("", "", "client %", "web %", "both %", "main fps",
                                                         "main px/fr", "tray fps", "tray px/fr"))
    for state in args.states:
        for kind in ("animated", "paused"):
            rows = results[state][kind]
            ui, web = mean([r["ui"] for r in rows]), mean([r["web"] for r in rows])
            print("%-8s %-9s %9.1f %9.1f %9.1f %11.1f %12.0f %11.1f %12.0f"
                  % (state, kind, ui, web, ui + web, mean([r["main"][0] for r in rows]),
                     mean([r["main"][1] for r in rows]), mean([r["tray"][0] for r in rows]),
                     mean([r["tray"][1] for r in rows])))
    print("\ngoals: an animated state at most this many points of one core over its paused twin")
    for state in args.states:
        both = {k: mean([r["ui"] + r["web"] for r in results[state][k]]) for k in ("animated", "paused")}
        extra = both["animated"] - both["paused"]
        goal = GOALS.get(state)
        verdict = "" if goal is None else ("<= +%.0f  %s" % (goal, "met" if extra <= goal else "NOT MET"))
        print("%-8s %+6.1f points %s" % (state, extra, verdict))
    paused = {s: mean([r["ui"] + r["web"] for r in results[s]["paused"]]) for s in args.states}
    alone = [paused[s] for s in args.states if s in MAIN_ALONE]
    if "tray" in paused and "pulse" in paused:
        print("\nthe pop-up shown, every animation paused: %+.1f points of one core over the main window alone "
              "(tray paused %.1f %%, pulse paused %.1f %%)" % (paused["tray"] - paused["pulse"], paused["tray"],
                                                               paused["pulse"]))
    if alone:
        # The rest was judged by the client's own looks; the paused rows of
        # the same window say whether it had come to rest.
        floor = min(alone)
        print("at rest before the rounds %.1f %% of a core; the main window's paused rows %.1f %% at the least: %s"
              % (rest, floor, "at rest" if near(rest, floor) else
                 "NOT at rest: start-up work ran into the first rounds, run again"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--scale", type=int, choices=(1, 2), default=1)
    parser.add_argument("--states", default=",".join(STATES),
                        help="the states to measure, separated by commas (all by default)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    wanted = args.states
    args.states = [s for s in STATES if s in wanted.split(",")]
    if not args.states or len(args.states) != len(set(wanted.split(","))):
        parser.error("--states takes some of: " + ", ".join(STATES))
    if args.inner:
        return inner(args)
    screen = "%dx%dx24" % (1280 * args.scale, 1024 * args.scale)
    return subprocess.call(
        [os.path.join(ROOT, "tests", "program", "common", "private_net.sh"), "dbus-run-session", "--",
         os.path.join(ROOT, "tests", "helpers", "xserver.py"), "--screen", screen, "--namespaced",
         "/usr/bin/python3", os.path.abspath(__file__), args.build, "--seconds", str(args.seconds),
         "--rounds", str(args.rounds), "--settle", str(args.settle), "--scale", str(args.scale),
         "--states", ",".join(args.states), "--inner"],
        env=dict(os.environ, NO_AT_BRIDGE="1"))


if __name__ == "__main__":
    sys.exit(main())
