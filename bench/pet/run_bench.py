#!/usr/bin/python3
"""The desktop mascot's cost: CPU of the web process and of the client's
own process, and the frames drawn into the mascot window, over a minute
each (under Xvfb with software rendering, 1920 x 1080 with panels of 27
and 48 px):

  off       the mascot turned off (the other pages only)
  idle      the first minute of the mascot standing on the floor,
            untouched (it falls asleep after 45 s)
  asleep    later on a quiet desktop: the mascot pauses its own
            animations after 105 s without input
  walking   the mascot walking 300 px to and fro without a pause
  stopped   the same page with its animations paused and no animation
            frames: the page's cursor and state loops only

Then the cost of one page-to-native command: the mascot page asks
pet_cursor --calls times in a row, and the floor program floor_messages.c
(a bare WebKitGTK window answering the same message the same way) does
the same; CPU per call of the native process and of the web process, the
client's with the rate of the stopped state taken off.  The mascot's
states also count the page's mouse ticks (two calls each, a rate the page
must keep).  Last, the floor program runs the same mouse tick alone for
--seconds (ask pet_cursor, send pet_set_interactive, again 60 ms after the
answer): what a page that keeps that rate costs at the least, whatever the
client does, with the wake-ups between ticks that back-to-back calls do
not have; the asleep state is printed beside it.  Then the same tick while
the floor program shows the mascot's figure standing in its idle pose, at
the client's size, drawn in software and clean as the client must draw it
(the figure alone, from the mascot library; the window shows snapshots of
the page's repainted areas with a transparent background, since the web
view's own software drawing of a see-through page keeps old pixels where
the page turns transparent): what an awake mascot costs at the least; the
awake states are printed beside it.

Each goal is printed as met or not met: awake (idle, walking) at most 5 %
of one core, asleep and stopped at most 1 %, web process and client
together, each beside its floor; one call within 1.5 x of the floor in
each process.

  bench/pet/run_bench.py BUILD_DIR [--seconds 60] [--calls 3000] [--scale 2]

--scale 2 runs on a 3840 x 2160 screen at GDK_SCALE=2 (the same 1920 x
1080 logical pixels).

Uses the test build BUILD_DIR/tests/kavro_test_program; starts its own virtual
X server and session bus.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "program", "pet"))

WALK = ("(() => { const m = window.KavroMascot.instance; let right = false; m.wake(); "
        "window.__benchWalk = setInterval(() => { const sc = m.scene; if (!sc || m.mode !== 'perch') return; "
        "right = !right; m.lastInput = Date.now(); "
        "sc.spot = {el: sc.el, fx: (right ? 900 : 600) / window.innerWidth, dy: 0}; m.jumpTo(sc, true); }, 1600); "
        "return true; })()")
STOP = ("(() => { const m = window.KavroMascot.instance; clearInterval(window.__benchWalk); m.stopMotion(); "
        "m.root.classList.add('km-frozen'); window.requestAnimationFrame = () => 0; return true; })()")


# Only a bound for a client that never loads its page.
START_LIMIT = 600


class Frames(threading.Thread):
    """Counts the paints that reach one X window (XDamage, one event per
    batch of damage since the last count)."""

    def __init__(self, window_id):
        super().__init__(daemon=True)
        from Xlib import display
        from Xlib.ext import damage
        self.display = display.Display()
        self.display.damage_query_version()  # before any other request of the extension
        window = self.display.create_resource_object("window", window_id)
        self.handle = window.damage_create(damage.DamageReportNonEmpty)
        self.display.sync()
        self.count = 0
        self.running = True

    def run(self):
        while self.running:
            if not self.display.pending_events():
                select.select([self.display.fileno()], [], [], 0.2)
            while self.display.pending_events():
                self.display.next_event()  # damage is all this connection listens to
                self.count += 1
                self.display.damage_subtract(self.handle)
            self.display.flush()


def measure(app, seconds, window_id):
    import pet_desktop as pd
    web = pd.web_processes(app.proc.pid)
    frames = Frames(window_id) if window_id else None
    if frames:
        frames.start()
    time.sleep(0.5)
    start_ticks = ticks(app) if window_id else None
    start_frames = frames.count if frames else 0
    start = time.monotonic()
    web_cpu = sum(pd.cpu_seconds(p) for p in web)
    ui_cpu = pd.cpu_seconds(app.proc.pid)
    time.sleep(seconds)
    took = time.monotonic() - start
    result = {
        "web_cpu": 100 * (sum(pd.cpu_seconds(p) for p in web) - web_cpu) / took,
        "ui_cpu": 100 * (pd.cpu_seconds(app.proc.pid) - ui_cpu) / took,
        "fps": (frames.count - start_frames) / took if frames else None,
        "ticks": None,
    }
    end_ticks = ticks(app) if window_id else None
    if isinstance(start_ticks, int) and isinstance(end_ticks, int):
        result["ticks"] = (end_ticks - start_ticks) / took
    if frames:
        frames.running = False
    return result


# Counts the page's mouse ticks: each asks pet_cursor and reports with
# pet_set_interactive, then has the view follow the mascot.
TICKS = ("(() => { const v = window.KavroPetView; if (!('benchTicks' in v)) { const follow = v.follow; "
         "v.benchTicks = 0; v.follow = function (m) { v.benchTicks++; return follow(m); }; } return true; })()")


def ticks(app):
    answer = app.ask("pet", "window.KavroPetView.benchTicks")
    return answer.get("value") if isinstance(answer, dict) else None


ROUND_TRIPS = ("(async () => { for (let i = 0; i < %d; i++) await window.__KAVRO__.invoke('pet_cursor'); "
               "return true; })()")


def client_round_trip(app, calls, idle):
    """CPU microseconds per pet_cursor call: (native, web), the idle rates
    (per cent of a core) of the stopped page taken off."""
    import pet_desktop as pd
    web = pd.web_processes(app.proc.pid)
    start = time.monotonic()
    ui0, web0 = pd.cpu_seconds(app.proc.pid), sum(pd.cpu_seconds(p) for p in web)
    if app.ask("pet", ROUND_TRIPS % calls, 600) != {"value": True}:
        sys.exit("the round trips did not finish")
    took = time.monotonic() - start
    ui = pd.cpu_seconds(app.proc.pid) - ui0 - idle["ui_cpu"] / 100 * took
    webs = sum(pd.cpu_seconds(p) for p in web) - web0 - idle["web_cpu"] / 100 * took
    return 1e6 * ui / calls, 1e6 * webs / calls


def build_floor(work):
    floor = os.path.join(work, "floor_messages")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "floor_messages.c")] + flags, check=True)
    return floor


def run_floor(floor, args, env=None, heard=None, count=None):
    """Runs the floor program; CPU seconds of its native and web processes
    between its "start" and "end", the wall time between them, and the
    other lines it said.  `heard` sees each of those as it comes; `count`,
    read at both ends, gives one more difference (frames drawn)."""
    import pet_desktop as pd
    proc = subprocess.Popen([floor] + args, stdout=subprocess.PIPE, text=True, env=env)
    before, said = None, []
    for line in proc.stdout:
        # Web process by web process: one that ended in between must not
        # count against the others (one short run read a negative rate).
        now = (pd.cpu_seconds(proc.pid), {p: pd.cpu_seconds(p) for p in pd.web_processes(proc.pid)},
               time.monotonic(), count() if count else 0)
        if line.strip() == "start":
            before = now
        elif line.strip() == "end" and before:
            # It waits to be ended, so that its web process was still
            # there to be read.
            proc.terminate()
            proc.wait(30)
            web = sum(cpu - before[1].get(p, 0) for p, cpu in now[1].items())
            return now[0] - before[0], web, now[2] - before[2], said, now[3] - before[3]
        else:
            said.append(line.strip())
            if heard:
                heard(line.strip())
    sys.exit("the floor program ended early")


def ticks_per_second(said, took):
    """The floor program's mouse ticks a second, from its "ticks N" line."""
    count = [int(line.split()[1]) for line in said if line.startswith("ticks ")]
    return (count[0] if count else 0) / took


def floor_round_trip(floor, calls):
    """CPU microseconds per pet_cursor call of the floor program: (native, web)."""
    native, web, _, _, _ = run_floor(floor, [str(calls)])
    return 1e6 * native / calls, 1e6 * web / calls


def floor_ticks(floor, seconds):
    """The floor program's mouse ticks alone: (native %, web %, ticks/s)."""
    native, web, took, said, _ = run_floor(floor, ["--ticks", str(seconds)])
    return 100 * native / took, 100 * web / took, ticks_per_second(said, took)


def floor_draws(floor, seconds, unit, scale):
    """The floor program's mouse tick while it shows the mascot's figure
    standing in its idle pose, as large as the client draws it, in software
    and clean, from snapshots of the page as the client draws it: (native
    %, web %, frames/s, ticks/s).
    Any awake state pays at least that much."""
    frames = []

    def heard(line):
        if line.startswith("window "):
            frames.append(Frames(int(line.split()[1])))
            frames[0].start()

    script = os.path.normpath(os.path.join(HERE, "..", "..", "web", "mascot", "mqp4-mascot.js"))
    env = dict(os.environ, GDK_SCALE=str(scale))
    native, web, took, said, drawn = run_floor(floor, ["--draw", str(seconds), script, repr(unit)], env, heard,
                                               lambda: frames[0].count if frames else 0)
    if frames:
        frames[0].running = False
    return 100 * native / took, 100 * web / took, drawn / took, ticks_per_second(said, took)


def inner(args):
    import pet_desktop as pd
    area = pd.WorkArea(27 * args.scale, 48 * args.scale)  # noqa: F841 (held while it runs)
    screen = pd.Screen()
    root = tempfile.mkdtemp(prefix="kavro-pet-bench-")
    app = pd.PetApp(os.path.join(args.build, "tests", "kavro_test_program"), root, {"GDK_SCALE": str(args.scale)})
    results = {}
    try:
        # The main page says so once it has loaded: waited for as it comes,
        # however long a busy machine takes.
        loaded = "ui[main] page loaded: /index.html"
        if app.wait_line(lambda line: loaded in line or app.proc.poll() is not None, START_LIMIT) is None:
            sys.exit("the client's main page did not load within %d s" % START_LIMIT)
        if app.proc.poll() is not None:
            sys.exit("the client ended at start (status %d)" % app.proc.returncode)
        time.sleep(5)
        results["off"] = measure(app, args.seconds, None)

        app.invoke("main", "set_desktop_pet", {"enabled": True})
        if not pd.wait_for(lambda: (screen.info(screen.window()) or {}).get("viewable"), 20):
            sys.exit("the mascot window did not open")
        window_id = screen.window().id
        if app.ask("pet", TICKS) != {"value": True}:
            sys.exit("the mouse ticks cannot be counted")
        screen.pointer_to(5, 5)
        pd.wait_for(lambda: (pd.mascot_box(app) or {}).get("mode") == "perch", 20, 0.5)
        time.sleep(5)  # its hello wave ends
        results["idle"] = measure(app, args.seconds, window_id)
        unit = (app.ask("pet", "window.KavroMascot.instance.u") or {}).get("value")
        if not isinstance(unit, (int, float)):
            sys.exit("the mascot's size cannot be read")
        frozen = "window.KavroMascot.instance.root.classList.contains('km-frozen')"
        if not pd.wait_for(lambda: (app.ask("pet", frozen) or {}).get("value"), 150, 2):
            sys.exit("the mascot did not pause its animations")
        results["asleep"] = measure(app, args.seconds, window_id)
        app.ask("pet", WALK)
        time.sleep(2)
        results["walking"] = measure(app, args.seconds, window_id)
        app.ask("pet", STOP)
        time.sleep(2)
        results["stopped"] = measure(app, args.seconds, window_id)
        trip = client_round_trip(app, args.calls, results["stopped"])
    finally:
        app.send("quit")
        app.stop()
        shutil.rmtree(root, ignore_errors=True)

    print("%-9s %18s %22s %14s %14s" % ("", "web process CPU %", "client process CPU %", "frames/s", "mouse ticks/s"))
    for name in ("off", "idle", "asleep", "walking", "stopped"):
        r = results[name]
        fps = "-" if r["fps"] is None else "%.1f" % r["fps"]
        tps = "-" if r["ticks"] is None else "%.1f" % r["ticks"]
        print("%-9s %18.1f %22.1f %14s %14s" % (name, r["web_cpu"], r["ui_cpu"], fps, tps))
    print("(%d s each at scale %d; 100 %% is one core)" % (args.seconds, args.scale))
    work = tempfile.mkdtemp(prefix="kavro-pet-floor-")
    try:
        program = build_floor(work)
        floor = floor_round_trip(program, args.calls)
        floor_tick = floor_ticks(program, args.seconds)
        floor_draw = floor_draws(program, args.seconds, unit, args.scale)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\none pet_cursor call, CPU microseconds (%d calls)" % args.calls)
    print("%-9s %18s %22s" % ("", "web process", "native process"))
    print("%-9s %18.0f %22.0f" % ("client", trip[1], trip[0]))
    print("%-9s %18.0f %22.0f" % ("floor", floor[1], floor[0]))
    ratios = [trip[i] / floor[i] if floor[i] > 0 else float("nan") for i in (1, 0)]
    print("%-9s %18.2f %22.2f" % ("ratio", ratios[0], ratios[1]))
    # What the page asleep costs against the floor program's tick alone:
    # the least a page that keeps the mouse tick's rate pays.
    asleep = results["asleep"]
    print("\nasleep: %.1f %% of a core at %s mouse ticks/s; the floor program's tick alone (%d s): %.1f ticks/s, "
          "web process %.1f %%, native process %.1f %%, together %.1f %%"
          % (asleep["web_cpu"] + asleep["ui_cpu"], "-" if asleep["ticks"] is None else "%.1f" % asleep["ticks"],
             args.seconds, floor_tick[2], floor_tick[1], floor_tick[0], floor_tick[0] + floor_tick[1]))

    # What the page awake costs against the floor program's tick while it
    # animates the figure: the least any awake state pays.
    tick = floor_tick[0] + floor_tick[1]
    drawing = floor_draw[0] + floor_draw[1]
    print("awake: idle %.1f %%, walking %.1f %% of a core; the floor program's tick while it draws the figure's "
          "idle pose clean (%d s): %.1f frames/s, %.1f ticks/s, web process %.1f %%, native process %.1f %%, "
          "together %.1f %%"
          % (results["idle"]["web_cpu"] + results["idle"]["ui_cpu"],
             results["walking"]["web_cpu"] + results["walking"]["ui_cpu"], args.seconds, floor_draw[2],
             floor_draw[3], floor_draw[1], floor_draw[0], drawing))

    print("\ngoals (floor: the floor program's tick, awake while it draws the figure)")
    for name, limit, floor_cost in (("idle", 5, drawing), ("walking", 5, drawing), ("asleep", 1, tick),
                                    ("stopped", 1, tick)):
        total = results[name]["web_cpu"] + results[name]["ui_cpu"]
        print("%-34s %6.1f %% <= %d %%  %-7s (floor %.1f %%)"
              % (name + ", both processes", total, limit, met(total <= limit), floor_cost))
    for process, ratio in zip(("web process", "native process"), ratios):
        print("%-34s %6.2f x <= 1.5 x  %s" % ("one call, " + process, ratio, met(ratio <= 1.5)))


def met(ok):
    return "met" if ok else "NOT MET"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--calls", type=int, default=3000)
    parser.add_argument("--scale", type=int, choices=(1, 2), default=1)
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.inner:
        return inner(args)
    env = dict(os.environ, NO_AT_BRIDGE="1")
    screen = "-screen 0 %dx%dx24" % (1920 * args.scale, 1080 * args.scale)
    return subprocess.call(["dbus-run-session", "--", "xvfb-run", "-a", "-s", screen,
                            "/usr/bin/python3", os.path.abspath(__file__), args.build, "--seconds",
                            str(args.seconds), "--calls", str(args.calls), "--scale", str(args.scale), "--inner"],
                           env=env)


if __name__ == "__main__":
    sys.exit(main())
