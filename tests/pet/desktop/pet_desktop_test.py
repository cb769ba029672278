#!/usr/bin/python3
"""The mascot window in the client's run loop under a virtual X server with
a stand-in work area of 27 px at the top and 48 px at the foot (run through
dbus-run-session and support/xserver.py).

  pet_desktop_test.py window --app PATH   1280 x 1024 at scale 1
  pet_desktop_test.py scale2 --app PATH   2560 x 2048 with GDK_SCALE=2
"""
import argparse
import os
import signal
import sys
import time

import pet_desktop as pd
import desktop_test
from desktop_test import check, wait_for

OPENED = "[INFO][desktop_lib::pet] pet: opened hidden on "
CLOSED = "[INFO][desktop_lib::pet] pet: closed"
STALLED = "[WARN][desktop_lib::pet] pet: the page stopped checking in, letting the mouse through"
# The test build's line as a watchdog starts the sleep before its next round.
WATCHDOG_SLEEPS = "WATCHDOG-SLEEPS"


def turned(on):
    return "[INFO][desktop_lib] pet: turned %s from settings" % ("on" if on else "off")


def counts(app):
    return {k: len(app.log_lines(v)) for k, v in
            (("opened", OPENED), ("closed", CLOSED), ("on", turned(True)), ("off", turned(False)))}


def switch(app, enabled):
    answer = app.invoke("main", "set_desktop_pet", {"enabled": enabled})
    check(answer == {"value": None}, "set_desktop_pet %s from the main page answers null: %s" % (enabled, answer))


def hover_mascot(app, screen, scale=1):
    """Puts the pointer on the mascot until the window takes the mouse."""
    for _ in range(5):
        box = wait_for(lambda: (lambda b: b if b and b["mode"] == "perch" else None)(pd.mascot_box(app)), 15, 0.3)
        if not box:
            return False
        at = (int(box["x"] * scale), int(box["y"] * scale))
        screen.pointer_to(*at)
        if wait_for(lambda: pd.takes_mouse(screen.info(screen.window()), at), 2, 0.05):
            return True
    return False


def opened_hidden(app, screen):
    """Turning on: the window exists hidden, over the monitor, letting the
    mouse through, until the page says it is ready."""
    app.send("hold pet_ready")
    before = counts(app)
    switch(app, True)
    check(app.wait_line(lambda l: "HELD pet_ready" in l, 20) is not None, "the page calls pet_ready once loaded")
    after = counts(app)
    check(after["on"] == before["on"] + 1 and after["opened"] == before["opened"] + 1,
          "one turned-on line and one opened line")
    check(any(l.endswith(OPENED + "1280x1024 (work area from 27 to 976), shown when the page is ready")
              for l in app.lines), "the opened line names the size and the work area")
    check(any("ui[pet] page ready: 1280x1024, floor at 976, top 27" in l for l in app.lines),
          "the page got its start-up values: floor 976, top 27")
    info = screen.info(screen.window())
    check(info is not None and not info["viewable"], "the window is hidden until pet_ready: %s" % info)
    check(info is not None and (info["x"], info["y"], info["width"], info["height"]) == (0, 0, 1280, 1024),
          "the window covers the monitor, panels included: %s" % info)
    check(pd.lets_mouse_through(info), "the window lets the mouse through from the start: %s" % info)
    check(info is not None and not info["takes_focus"], "the window never takes the keyboard focus")
    check(info is not None and info["motif"] is not None and info["motif"][2] == 0, "the window has no decorations")
    app.send("release pet_ready")
    check(wait_for(lambda: (screen.info(screen.window()) or {}).get("viewable"), 10), "pet_ready shows the window")
    info = screen.info(screen.window())
    check(pd.lets_mouse_through(info), "shown, it still lets the mouse through")
    # Set when the window is mapped.
    for state in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"):
        check(info is not None and state in info["state"], "the window asks for %s: %s" % (state, info))


def mouse_over_mascot(app, screen, scale=1):
    """Over the mascot the window takes the mouse around the figure only:
    a click elsewhere, even before the page's next look at the pointer,
    reaches the windows below."""
    check(hover_mascot(app, screen, scale), "the window takes the mouse with the pointer on the mascot")
    info = screen.info(screen.window())
    largest = (420 + 2 * 24 + 1) * scale
    check(info is not None and len(info["input"]) == 1 and info["input"][0][2] <= largest and
          info["input"][0][3] <= largest, "it takes the mouse in one box the mascot's size: %s"
          % (info and info["input"]))
    away = (5 * scale, 5 * scale)
    screen.pointer_to(*away)
    check(not pd.takes_mouse(screen.info(screen.window()), away),
          "the pointer just moved away from the mascot is outside the area that takes the mouse")
    check(wait_for(lambda: pd.lets_mouse_through(screen.info(screen.window())), 3, 0.05),
          "the pointer away from the mascot: the mouse goes through again")


def moves_without_trail(app, screen, scale=1):
    """Hopping far and walking a little, the mascot leaves nothing behind:
    every pixel the window shows lies in the figure's box where the page has
    it now, and the figure is there."""
    screen.pointer_to(5, 5)
    width = screen.info(screen.window())["width"] / scale
    for x in (round(width * 0.2), round(width * 0.7), round(width * 0.62)):
        if not check(wait_for(lambda: pd.mascot_figure(app), 15, 0.2), "the mascot stands still and quiet"):
            return
        check(pd.move_mascot(app, x) == {"value": True}, "the mascot sets off to x %d" % x)
        there = wait_for(lambda: (lambda f: f if f and abs((f[0] + f[2]) / 2 - x) < 2 else None)(
            pd.mascot_figure(app)), 10, 0.1)
        if not check(there, "the mascot arrives at x %d: %s" % (x, pd.mascot_box(app))):
            return
        left, top, right, bottom = (v * scale for v in there)
        margin = 2 * scale

        def inside(drawn):
            return (drawn is not None and drawn[0] >= left - margin and drawn[1] >= top - margin and
                    drawn[0] + drawn[2] <= right + margin and drawn[1] + drawn[3] <= bottom + margin)
        # Its last frames reach the window when the machine gets to them; a
        # trail stays for good.
        wait_for(lambda: inside(screen.drawn_box(screen.window())), 10, 0.2)
        drawn = screen.drawn_box(screen.window())
        check(inside(drawn), "after the move to x %d the window shows only the figure's box %s: drawn %s"
              % (x, [round(v) for v in (left, top, right, bottom)], drawn))
        check(drawn is not None and drawn[2] * drawn[3] >= (right - left) * (bottom - top) / 4,
              "the figure is drawn there: %s" % (drawn,))


def stalled_page(app, screen):
    """A web process that stops answering: the watchdog lets the mouse through."""
    processes = pd.web_processes(app.proc.pid)
    if not check(len(processes) >= 1, "the web process is found: %s" % processes):
        return
    for attempt in range(3):
        if not hover_mascot(app, screen):
            break
        warned = len(app.log_lines(STALLED))
        for pid in processes:
            os.kill(pid, signal.SIGSTOP)
        stopped = time.monotonic()
        try:
            if not pd.takes_mouse(screen.info(screen.window())):
                continue  # the mascot stepped away just then; once more
            # The watchdog's rounds come every second and act after 3 s of
            # silence (its timing is checked on a fake clock by the unit
            # tests); here the real program must let go at all, however
            # late a busy machine runs its rounds.
            released = wait_for(lambda: pd.lets_mouse_through(screen.info(screen.window())), 30, 0.02)
            took = time.monotonic() - stopped
            check(released, "a stopped page: the mouse goes through after %.2f s" % took)
            # Three more rounds of the watchdog (only this window's runs)
            # with the page still silent: no second warning, and the mouse
            # still goes through.
            rounds = len(app.log_lines(WATCHDOG_SLEEPS))
            check(wait_for(lambda: len(app.log_lines(WATCHDOG_SLEEPS)) >= rounds + 4, 60, 0.05),
                  "the watchdog goes on with its rounds")
            check(len(app.log_lines(STALLED)) == warned + 1, "one warning for the stall: %s"
                  % app.log_lines(STALLED))
            check(pd.lets_mouse_through(screen.info(screen.window())), "the window stays letting the mouse through")
        finally:
            for pid in processes:
                os.kill(pid, signal.SIGCONT)
        check(wait_for(lambda: pd.takes_mouse(screen.info(screen.window())), 5, 0.05),
              "the page back: its next check-in takes the mouse again")
        return
    check(False, "the window took the mouse before the web process was stopped")


def quick_off_on(app, screen):
    """Off and on again in one go: the closing window is gone at once and a
    new one opens; its watchdog is its own."""
    old = screen.window()
    before = counts(app)
    answer = app.ask("main", "Promise.all([window.__KAVRO__.invoke('set_desktop_pet', {enabled: false}), "
                             "window.__KAVRO__.invoke('set_desktop_pet', {enabled: true})])")
    check(answer == {"value": [None, None]}, "off and on at once both answer null: %s" % answer)
    after = counts(app)
    check(after["closed"] == before["closed"] + 1 and after["opened"] == before["opened"] + 1,
          "one window closed and one opened: %s -> %s" % (before, after))
    check(wait_for(lambda: len(screen.windows()) == 1 and screen.window().id != old.id and
                   (screen.info(screen.window()) or {}).get("viewable"), 15), "the new window is shown")
    mouse_over_mascot(app, screen)

    # On while on: one window; the second turn only stores and logs.
    before = counts(app)
    switch(app, True)
    after = counts(app)
    check(after["on"] == before["on"] + 1 and after["opened"] == before["opened"], "on twice: no second window")
    check(len(screen.windows()) == 1, "one mascot window")


def stays_on_own_page(app):
    app.ask("pet", "(location.href = 'https://example.org/', null)")
    time.sleep(1)
    answer = app.ask("pet", "location.href")
    check(answer == {"value": "kavro://localhost/pet.html"}, "the mascot page cannot be navigated away: %s" % answer)
    answer = app.ask("pet", "window.open('https://example.org/') === null")
    check(answer == {"value": True}, "the mascot page opens no window: %s" % answer)


def hidden_from_page(app, screen):
    before = counts(app)
    answer = app.invoke("pet", "pet_hide")
    check(answer is None or answer == {"value": None}, "pet_hide answers null (or its page is gone): %s" % answer)
    check(wait_for(lambda: not screen.windows(), 10), "pet_hide closes the window")
    after = counts(app)
    check(after["closed"] == before["closed"] + 1 and after["off"] == before["off"],
          "pet_hide logs closed and no turned line")
    check(wait_for(lambda: (app.settings() or {}).get("desktop_pet") is False, 10),
          "settings.json holds desktop_pet false: %s" % app.settings())
    view = app.invoke("main", "get_app_state")
    check(view is not None and view.get("value", {}).get("desktop_pet") is False, "the view shows desktop_pet false")

    before = counts(app)
    switch(app, False)
    after = counts(app)
    check(after["off"] == before["off"] + 1 and after["closed"] == before["closed"],
          "off with no window: only the turned-off line")


def start(args, root, extra_env=None):
    app = pd.PetApp(args.app, root, extra_env)
    ready = wait_for(lambda: app.ask("main", "document.readyState", 2) is not None, 30, 0.5)
    check(bool(ready), "the client's main page answers")
    return app


def scenario_window(args, root):
    area = pd.WorkArea(27, 48)  # noqa: F841 (held while the test runs)
    screen = pd.Screen()
    app = start(args, root)
    try:
        check(not screen.windows(), "no mascot window at start")
        opened_hidden(app, screen)
        check(wait_for(lambda: (app.settings() or {}).get("desktop_pet") is True, 10),
              "settings.json holds desktop_pet true")
        mouse_over_mascot(app, screen)
        moves_without_trail(app, screen)
        stalled_page(app, screen)
        quick_off_on(app, screen)
        stays_on_own_page(app)
        hidden_from_page(app, screen)
        app.send("quit")
        check(app.proc.wait(20) == 0, "quit ends the process with exit code 0")
    finally:
        app.stop()
        if desktop_test.failures:
            print("--- the client's output\n" + app.output())


def scenario_scale2(args, root):
    area = pd.WorkArea(54, 96)  # noqa: F841
    screen = pd.Screen()
    app = start(args, root, {"GDK_SCALE": "2"})
    try:
        switch(app, True)
        check(any(l.endswith(OPENED + "1280x1024 (work area from 27 to 976), shown when the page is ready")
                  for l in app.lines), "at scale 2 the window and work area are in logical pixels")
        check(wait_for(lambda: (screen.info(screen.window()) or {}).get("viewable"), 15), "the window is shown")
        info = screen.info(screen.window())
        check(info is not None and (info["width"], info["height"]) == (2560, 2048),
              "it covers the 2560 x 2048 monitor: %s" % info)
        screen.pointer_to(10, 40)
        # A page kept waiting by a busy machine answers late, not wrongly.
        answer = app.invoke("pet", "pet_cursor", timeout=60)
        check(answer == {"value": [5, 20]}, "pet_cursor in logical pixels: %s" % answer)
        mouse_over_mascot(app, screen, scale=2)
        moves_without_trail(app, screen, scale=2)
        switch(app, False)
        check(wait_for(lambda: not screen.windows(), 10), "turned off, the window is gone")
    finally:
        app.stop()
        if desktop_test.failures:
            print("--- the client's output\n" + app.output())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["window", "scale2"])
    parser.add_argument("--app", required=True)
    args = parser.parse_args()
    with desktop_test.scratch_folder("kavro-pet-") as root:
        {"window": scenario_window, "scale2": scenario_scale2}[args.scenario](args, root)
    return desktop_test.tally()


if __name__ == "__main__":
    sys.exit(main())
