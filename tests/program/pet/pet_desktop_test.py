#!/usr/bin/python3
"""The mascot window in the client's run loop under a virtual X server with
a stand-in work area of 27 px at the top and 48 px at the foot (run through
dbus-run-session and helpers/xserver.py).

  pet_desktop_test.py window --app PATH   1280 x 1024 at scale 1
  pet_desktop_test.py scale2 --app PATH   2560 x 2048 with GDK_SCALE=2
  pet_desktop_test.py resize --app PATH   1920 x 1080, then 1280 x 1024 and
                                          back (RandR); two monitors over the
                                          same screen; a drag of the mascot
  pet_desktop_test.py moved --app PATH    1280 x 1024, the window put
                                          elsewhere than asked
  pet_desktop_test.py wayland --app PATH  under a headless Wayland
                                          compositor with a panel at the
                                          top: weston, sway or mutter
                                          (wayland_session.py --desktop
                                          --compositor NAME; with
                                          --panel 32 under mutter)
  pet_desktop_test.py xwayland --app PATH on X11 under that compositor's
                                          Xwayland and window manager
  pet_desktop_test.py monitors --app PATH 3200 x 1080 as two monitors of
                                          different heights, a dock on the
                                          right one, openbox
"""
import argparse
import contextlib
import os
import signal
import subprocess
import sys
import time

import pet_desktop as pd
import desktop_session
from desktop_session import check, wait_for
from wayland_session import DESKTOP, screenshot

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
        # Its idle life may set it off on its own between that look and the
        # move (a hop, a stretch): the move waits until it stands still again.
        check(wait_for(lambda: pd.move_mascot(app, x) == {"value": True}, 15, 0.2),
              "the mascot sets off to x %d" % x)
        there = wait_for(lambda: (lambda f: f if f and abs((f[0] + f[2]) / 2 - x) < 2 else None)(
            pd.mascot_figure(app)), 10, 0.1)
        if not check(there, "the mascot arrives at x %d: %s" % (x, pd.mascot_box(app))):
            return
        left, top, right, bottom = (v * scale for v in there)
        margin = 2 * scale

        def inside(drawn):
            return (drawn is not None and drawn[0] >= left - margin and drawn[1] >= top - margin and
                    drawn[0] + drawn[2] <= right + margin and drawn[1] + drawn[3] <= bottom + margin)

        def whole(drawn):
            return drawn is not None and drawn[2] * drawn[3] >= (right - left) * (bottom - top) / 4
        # Its last frames reach the window when the machine gets to them, and
        # a frame between two poses may show less of the figure; a trail
        # stays for good, and a figure that is not drawn stays missing.
        wait_for(lambda: (lambda d: inside(d) and whole(d))(screen.drawn_box(screen.window())), 10, 0.2)
        drawn = screen.drawn_box(screen.window())
        check(inside(drawn), "after the move to x %d the window shows only the figure's box %s: drawn %s"
              % (x, [round(v) for v in (left, top, right, bottom)], drawn))
        check(whole(drawn), "the figure is drawn there: %s" % (drawn,))


def line_leaves_nothing(app, screen, scale=1):
    """A line said and done: the bubble is drawn beside the figure while it
    talks (the view around the figure grows for it), then fades away, and
    the window shows the figure alone again, nothing of the bubble left in
    any pixel."""
    screen.pointer_to(5, 5)
    figure = wait_for(lambda: pd.mascot_figure(app), 15, 0.2)
    if not check(figure, "the mascot stands still and quiet"):
        return
    left, top, right, bottom = (v * scale for v in figure)
    margin = 2 * scale
    # The line lasts until the test has seen it (a busy machine's
    # screenshots may take seconds each), then ends as its own timer ends it;
    # meanwhile the mascot neither sets off nor falls asleep (with a line of
    # its own).
    said = app.ask("pet", "(() => { const m = window.KavroMascot.instance; m.nextLife = Date.now() + 60000; "
                          "m.lastInput = Date.now(); "
                          "m.say('A line long enough to reach well past the figure on both sides', 600000); "
                          "return m.talking; })()")
    if not check(said == {"value": True}, "the mascot says a line: %s" % said):
        return

    def beyond(drawn):
        return drawn is not None and (drawn[0] < left - margin or drawn[0] + drawn[2] > right + margin)
    check(wait_for(lambda: beyond(screen.drawn_box(screen.window())), 60, 0.1),
          "the bubble is drawn beside the figure: %s" % (screen.drawn_box(screen.window()),))
    app.ask("pet", "(() => { const m = window.KavroMascot.instance; m.hush(); m.setPeeking(); "
                   "return m.talking; })()")
    figure = wait_for(lambda: pd.mascot_figure(app), 30, 0.2)
    if not check(figure, "the line ends"):
        return
    left, top, right, bottom = (v * scale for v in figure)

    def inside(drawn):
        return (drawn is not None and drawn[0] >= left - margin and drawn[1] >= top - margin and
                drawn[0] + drawn[2] <= right + margin and drawn[1] + drawn[3] <= bottom + margin)
    # Its fading takes a fifth of a second; its last step must not stay.
    wait_for(lambda: inside(screen.drawn_box(screen.window())), 10, 0.2)
    drawn = screen.drawn_box(screen.window())
    check(inside(drawn), "after the line the window shows only the figure's box %s: drawn %s"
          % ([round(v) for v in (left, top, right, bottom)], drawn))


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


def screen_changed_line(width, height, top, floor, x=0):
    return ("[INFO][desktop_lib::pet] pet: the screen changed, now on %dx%d at (%d, 0) (work area from %d to %d)"
            % (width, height, x, top, floor))


def feet(app):
    """Where the mascot stands (page pixels) and the library's mode."""
    answer = app.ask("pet", "(() => { const m = window.KavroMascot.instance, s = m.screen(); "
                            "return {mode: m.mode, x: s.x, y: s.y}; })()")
    return answer["value"] if answer and "value" in answer else None


def on_the_screen(app, screen, width, height, floor, x=0):
    """The window covers the monitor as it is now (at x), the page knows
    its size and floor, and the mascot stands on that floor inside the
    screen."""
    geometry = wait_for(lambda: (lambda i: i if i and (i["x"], i["y"], i["width"], i["height"]) ==
                                 (x, 0, width, height) else None)(screen.info(screen.window())), 15, 0.1)
    check(geometry, "the window covers the %dx%d monitor at x %d: %s"
          % (width, height, x, screen.info(screen.window())))
    size = wait_for(lambda: (lambda a: a if a == {"value": [width, height, floor]} else None)(
        app.ask("pet", "[window.innerWidth, window.innerHeight, "
                       "parseFloat(document.getElementById('floor').style.top)]")), 15, 0.2)
    check(size, "the page has the window's size and the floor at %d: %s" % (floor, size))
    standing = wait_for(lambda: (lambda f: f if f and f["mode"] == "perch" and abs(f["y"] - floor) <= 1 and
                                 0 <= f["x"] <= width else None)(feet(app)), 20, 0.2)
    check(standing, "the mascot stands on the floor at %d inside the screen: %s" % (floor, feet(app)))


def drag_follows_pointer(app, screen, scale=1):
    """A drag across the screen: the page hears the pointer where it is at
    every step (in its logical pixels), while the view around the figure
    moves again and again, and the figure stays under the pointer."""
    if not check(hover_mascot(app, screen, scale), "the window takes the mouse over the mascot"):
        return
    box = pd.mascot_box(app)
    app.ask("pet", "(window.__heard = [], window.addEventListener('pointermove', (e) => { "
                   "if (e.isTrusted) window.__heard.push([e.clientX, e.clientY]); }, true), null)")
    # The engine may repeat the last position it had (hovering) as a move.
    hovered = screen.pointer()
    start = (round(box["x"] * scale), round(box["y"] * scale))
    screen.move_to(*start)
    screen.press(True)
    sent = [(hovered[0] / scale, hovered[1] / scale), (start[0] / scale, start[1] / scale)]
    # Across the middle of the screen and up and down again, 3 px a step,
    # about 0.5 px/ms: far enough for the view to move many times.
    way = -1 if start[0] > screen.info(screen.window())["width"] / 2 else 1
    x, y = start
    for i in range(1, 201):
        x, y = start[0] + way * 3 * i, start[1] - (i if i <= 100 else 200 - i)
        screen.move_to(x, y)
        sent.append((x / scale, y / scale))
        time.sleep(0.006)
    x, y = x / scale, y / scale
    # The engine hands the page one move a frame, and a slow build (the
    # sanitizers) draws fewer frames: the figure may still be on its way
    # to the last position, so wait for it while the button is held.
    held = wait_for(lambda: (lambda b: b if b is not None and b["mode"] == "drag" and abs(b["x"] - x) < 40 and
                             abs(b["y"] - y) < 60 else None)(pd.mascot_box(app)), 15, 0.1) or pd.mascot_box(app)
    screen.press(False)
    heard = (app.ask("pet", "window.__heard") or {}).get("value") or []
    check(len(heard) >= 10, "the page heard the drag: %d moves" % len(heard))
    astray = [h for h in heard if min(abs(h[0] - p[0]) + abs(h[1] - p[1]) for p in sent) > 1]
    check(not astray, "every move is heard where the pointer was: %d of %d astray, e.g. %s"
          % (len(astray), len(heard), astray[:5]))
    check(held is not None and held["mode"] == "drag" and abs(held["x"] - x) < 40 and abs(held["y"] - y) < 60,
          "the figure is under the pointer at (%d, %d): %s" % (x, y, held))
    landed = wait_for(lambda: (lambda f: f if f and f["mode"] == "perch" else None)(feet(app)), 20, 0.2)
    check(landed, "let go, the mascot lands: %s" % feet(app))


def follows_resolution(app, screen, area):
    """A new resolution while the mascot runs: its window follows the
    monitor, the page its size and work area, the mascot the new floor;
    and back."""
    for width, height, floor in ((1280, 1024, 976), (1920, 1080, 1032)):
        if not check(pd.resize_screen(width, height), "the screen is now %dx%d" % (width, height)):
            return
        area.update(27, 48)
        check(wait_for(lambda: any(l.endswith(screen_changed_line(width, height, 27, floor)) for l in app.lines),
                       15, 0.1), "the client follows the screen to %dx%d" % (width, height))
        on_the_screen(app, screen, width, height, floor)
        check(wait_for(lambda: any(("ui[pet] screen changed: %dx%d, floor at %d, top 27" % (width, height, floor))
                                   in l for l in app.lines), 10, 0.1), "the page logs the new screen")
        mouse_over_mascot(app, screen)
        moves_without_trail(app, screen)


def follows_monitor_layout(app, screen):
    """The 1920x1080 screen split into two monitors and joined again, its
    size the same throughout: the window covers the primary monitor alone,
    moves with the primary to the other one (and draws the mascot there
    cleanly), and covers the whole screen again, each change logged."""
    layouts = (
        ([("LEFT", True, 0, 0, 960, 1080), ("RIGHT", False, 960, 0, 960, 1080)], 0, 960),
        ([("LEFT", False, 0, 0, 960, 1080), ("RIGHT", True, 960, 0, 960, 1080)], 960, 960),
        ([], 0, 1920),
    )
    for monitors, x, width in layouts:
        before = len(app.lines)
        laid = pd.set_monitors(monitors)
        check(len(laid) == max(len(monitors), 1), "the server has the monitors: %s" % laid)
        check(wait_for(lambda: any(l.endswith(screen_changed_line(width, 1080, 27, 1032, x))
                                   for l in app.lines[before:]), 15, 0.1),
              "the client follows the primary monitor to %dx1080 at x %d" % (width, x))
        on_the_screen(app, screen, width, 1080, 1032, x)
        if x:
            moves_without_trail(app, screen)
            line_leaves_nothing(app, screen)


def changed_while_loading(app, screen, area):
    """A new resolution while the page is still loading: once ready, the
    page has the screen as it is then."""
    switch(app, False)
    check(wait_for(lambda: not screen.windows(), 10), "turned off, the window is gone")
    app.send("hold pet_ready")
    switch(app, True)
    check(app.wait_line(lambda l: "HELD pet_ready" in l, 20) is not None, "the page calls pet_ready once loaded")
    check(pd.resize_screen(1280, 1024), "the screen is now 1280x1024")
    area.update(27, 48)
    # The toolkit gives a hidden window its new size when it shows it.
    check(wait_for(lambda: any(l.endswith(screen_changed_line(1280, 1024, 27, 976)) for l in app.lines), 15, 0.1),
          "the hidden window follows the screen")
    app.send("release pet_ready")
    on_the_screen(app, screen, 1280, 1024, 976)
    moves_without_trail(app, screen)


def placed_elsewhere(app, screen):
    """A window manager puts the shown window at (32, 64), below its own
    panel, where the client asked for the monitor's corner: the mascot still
    stands on the work area's bottom (976 on the screen), inside the screen,
    so 64 px higher in its window."""
    window = screen.window()
    check(wait_for(lambda: (screen.info(window) or {}).get("viewable"), 15), "the window is shown")
    screen.pointer_to(5, 5)  # away from the mascot, outside its window
    window.configure(x=32, y=64)
    screen.display.sync()
    info = screen.info(window)
    check(info is not None and (info["x"], info["y"]) == (32, 64), "the window stands at (32, 64): %s" % info)
    floor = 976 - 64
    told = wait_for(lambda: (lambda a: a if a == {"value": floor} else None)(
        app.ask("pet", "parseFloat(document.getElementById('floor').style.top)")), 15, 0.2)
    check(told, "the page puts its floor at %d: %s" % (
        floor, app.ask("pet", "parseFloat(document.getElementById('floor').style.top)")))
    standing = wait_for(lambda: (lambda f: f if f and f["mode"] == "perch" and abs(f["y"] - floor) <= 1 else None)(
        feet(app)), 20, 0.2)
    check(standing, "the mascot stands on the floor at %d in its window: %s" % (floor, feet(app)))
    # Judged by what the screen shows: the figure's pixels end on the work
    # area's bottom (its shadow a few pixels lower), not below the panel or
    # the screen.
    drawn = wait_for(lambda: (lambda d: d if d and abs(64 + d[1] + d[3] - 976) <= 8 else None)(
        screen.drawn_box(window)), 10, 0.2)
    check(drawn, "the figure's pixels end at 976 on the screen: drawn %s in the window at y 64"
          % (screen.drawn_box(window),))


@contextlib.contextmanager
def running(args, root, extra_env=None):
    """The client for one scenario: its main page answers first; at the
    end the scenario's last step is a quit that ends it with code 0, and
    its output is printed when any check failed."""
    app = pd.PetApp(args.app, root, extra_env)
    try:
        ready = wait_for(lambda: app.ask("main", "document.readyState", 2) is not None, 30, 0.5)
        check(bool(ready), "the client's main page answers")
        yield app
        app.send("quit")
        check(app.proc.wait(20) == 0, "quit ends the process with exit code 0")
    finally:
        app.stop()
        if desktop_session.failures:
            print("--- the client's output\n" + app.output())


def scenario_window(args, root):
    area = pd.WorkArea(27, 48)  # noqa: F841 (held while the test runs)
    screen = pd.Screen()
    with running(args, root) as app:
        check(not screen.windows(), "no mascot window at start")
        opened_hidden(app, screen)
        check(wait_for(lambda: (app.settings() or {}).get("desktop_pet") is True, 10),
              "settings.json holds desktop_pet true")
        mouse_over_mascot(app, screen)
        moves_without_trail(app, screen)
        line_leaves_nothing(app, screen)
        stalled_page(app, screen)
        quick_off_on(app, screen)
        stays_on_own_page(app)
        hidden_from_page(app, screen)


def scenario_moved(args, root):
    area = pd.WorkArea(27, 48)  # noqa: F841
    screen = pd.Screen()
    with running(args, root) as app:
        switch(app, True)
        placed_elsewhere(app, screen)


def read_shot(path):
    """A screenshot as (width, height, rows), each row the bytes r, g, b of
    its pixels."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    width, height = int(width), int(height)
    if magic != b"P6" or depth != b"255" or len(pixels) != 3 * width * height:
        raise ValueError("%s is no 8-bit RGB picture" % path)
    return width, height, [pixels[3 * width * y:3 * width * (y + 1)] for y in range(height)]


def changed_box(before, after, columns):
    """The box (left, top, right, bottom), edges included, of the pixels
    that differ between two screenshots of one size, in the columns from
    `columns` (first, last); None when none do."""
    first, last = max(0, int(columns[0])), min(before[0] - 1, int(columns[1]))
    part = slice(3 * first, 3 * (last + 1))
    rows = [y for y, (a, b) in enumerate(zip(before[2], after[2])) if a[part] != b[part]]
    if not rows:
        return None
    xs = [x for y in rows for x in range(first, last + 1)
          if before[2][y][3 * x:3 * x + 3] != after[2][y][3 * x:3 * x + 3]]
    return (min(xs), rows[0], max(xs), rows[-1])


def drawn_figure(app):
    """Where the mascot is drawn in the page, while it stands still and
    quiet: the box [left, top, right, bottom] of its figure and shadow."""
    answer = app.ask("pet", ("(() => { const m = window.KavroMascot.instance; if (!%s) return null; "
                             "const a = m.root.querySelector('.km-rig').getBoundingClientRect(), "
                             "b = m.root.querySelector('.km-shadow').getBoundingClientRect(); "
                             "return [Math.min(a.left, b.left), Math.min(a.top, b.top), "
                             "Math.max(a.right, b.right), Math.max(a.bottom, b.bottom)]; })()") % pd.STILL)
    return answer["value"] if answer and "value" in answer else None


def desktop_shot(path):
    """A screenshot of the Wayland session's plain desktop (read_shot) once
    its shell has drawn the panel and the background, and the panel's
    height; None when no screenshot shows them."""
    panel, background = bytes(DESKTOP["panel"]), bytes(DESKTOP["background"])

    def drawn_desktop():
        # The shell draws its panel and background a moment after the
        # compositor is up.
        if not screenshot(os.environ, path):
            return None
        shot = read_shot(path)
        return shot if shot[2][0][:3] == panel and shot[2][-1][:3] == background else None
    desktop = wait_for(drawn_desktop, 60, 0.2)
    if not desktop:
        return None
    return desktop, next((y for y, row in enumerate(desktop[2]) if row[:3] != panel), desktop[1])


def whole_on_screen(app, desktop, top, shot_path):
    """The mascot, sent away from the main window (which the program shows
    too), stands whole at the foot of the work area below a panel of `top`
    px: in the screenshots, against the `desktop` without it."""
    check(wait_for(lambda: pd.move_mascot(app, 200) == {"value": True}, 15, 0.2), "the mascot sets off to x 200")
    height = desktop[1]
    seen = {}

    def whole_on_floor():
        # Where the figure is drawn in the page (the box of the shapes it is
        # drawn of, its shadow included), then where its pixels are on the
        # screen, in the columns around it: as tall (none cut off by the
        # screen's edge), their foot close above the screen's.
        figure = drawn_figure(app)
        if not figure or figure[2] > 400 or not screenshot(os.environ, shot_path):
            return None
        box = changed_box(desktop, read_shot(shot_path), (figure[0] - 16, figure[2] + 16))
        seen.update(figure=figure, box=box)
        return box and box[1] >= top and height - 24 <= box[3] <= height - 4 and \
            abs((box[3] - box[1] + 1) - (figure[3] - figure[1])) <= 4
    check(wait_for(whole_on_floor, 30, 0.5),
          "the whole figure stands at the foot of the %d..%d work area on the screen: its pixels at %s, "
          "drawn in the page at %s" % (top, height, seen.get("box"), seen.get("figure")))


def scenario_wayland(args, root):
    """Under a Wayland compositor, which marks no monitor primary and tells
    a window neither its place nor the work area, the mascot opens over the
    first monitor and stands, whole, on the foot of the work area: above
    nothing the panel takes, on the screen itself (its pixels in the
    compositor's screenshots).  With --panel, where no screenshot can be
    taken (mutter), the page is told the work area below a panel of that
    height."""
    check(os.environ.get("WAYLAND_DISPLAY") and not os.environ.get("DISPLAY"), "a Wayland session without X")
    shot_path = os.path.join(root, "shot.png")
    desktop, width, height, top = None, 1280, 800, args.panel
    if top is None:
        found = desktop_shot(os.path.join(root, "desktop.png"))
        if not check(found, "a screenshot of the desktop with its panel"):
            return
        desktop, top = found
        width, height = desktop[:2]
    check((width, height) == (1280, 800) and 0 < top < height, "the 1280x800 desktop has a panel at the top: %d px"
          % top)
    with running(args, root, {"GDK_BACKEND": "wayland"}) as app:
        switch(app, True)
        opened = wait_for(lambda: next((l for l in app.lines if OPENED in l or
                                        "pet: the window could not be opened" in l), None), 30, 0.1)
        check(opened is not None and opened.endswith(
            OPENED + "1280x800 (work area from 0 to 800), shown when the page is ready"),
            "opened over the 1280x800 monitor: %s" % opened)
        # A question put to the page before it has loaded is never answered
        # (its wait then takes its whole bound): the page's own word that it
        # is ready comes first, however long a crowded machine takes.
        ready = wait_for(lambda: next((l for l in app.lines if "ui[pet] page ready: " in l), None), 120, 0.1)
        check(ready is not None, "the mascot's page says it is ready")
        # The window is the work area; the page keeps its floor 12 px above
        # the window's foot.
        work = height - top
        size = wait_for(lambda: (lambda a: a if a == {"value": [1280, work, work - 12]} else None)(
            app.ask("pet", "[window.innerWidth, window.innerHeight, "
                           "parseFloat(document.getElementById('floor').style.top)]")), 30, 0.2)
        check(size, "the page has the work area's size, 1280x%d, and its floor at %d" % (work, work - 12))
        standing = wait_for(lambda: (lambda f: f if f and f["mode"] == "perch" and abs(f["y"] - (work - 12)) <= 1 and
                                     0 <= f["x"] <= 1280 else None)(feet(app)), 20, 0.2)
        check(standing, "the mascot stands on the floor: %s" % feet(app))
        if desktop:
            whole_on_screen(app, desktop, top, shot_path)


def hold_still(app):
    """Puts off the mascot's idle life (a hop, a stretch) and its sleep."""
    app.ask("pet", "(() => { const m = window.KavroMascot.instance; m.nextLife = Date.now() + 60000; "
                   "m.lastInput = Date.now(); return null; })()")


def figure_foot(app, screen, window):
    """Where the figure's pixels end on the screen, read from the window
    wherever a window manager put it, while the mascot stands still and
    quiet; None otherwise."""
    if not pd.mascot_figure(app):
        return None
    at, drawn = screen.origin(window), screen.drawn_box(window)
    return at[1] + drawn[1] + drawn[3] if at and drawn and pd.mascot_figure(app) else None


def scenario_xwayland(args, root):
    """Under Xwayland on a 1280x800 output, weston's window manager puts
    the window into a frame of its own below its panel and moves that
    frame without a word to the window: the figure's pixels still end at
    the output's foot, not below it."""
    check(os.environ.get("WAYLAND_DISPLAY") and os.environ.get("DISPLAY"), "an X server under a Wayland compositor")
    screen = pd.Screen()
    with running(args, root, {"GDK_BACKEND": "x11"}) as app:
        switch(app, True)
        ready = wait_for(lambda: next((l for l in app.lines if "ui[pet] page ready: " in l), None), 120, 0.1)
        check(ready is not None, "the mascot's page says it is ready")
        window = wait_for(lambda: (lambda w: w if w and (screen.info(w) or {}).get("viewable") else None)(
            screen.window()), 30, 0.2)
        if not check(window, "the window is shown"):
            return
        # A window asked at (0, 0) stands inside weston's frame (32 px
        # round it), which the window manager first puts at the corner and
        # then below its 32-px panel.
        placed = wait_for(lambda: screen.origin(window) == (32, 64), 30, 0.2)
        check(placed, "weston's window manager puts the window at (32, 64): %s" % (screen.origin(window),))
        # Judged by what the screen shows (its shadow a few pixels lower).
        hold_still(app)
        ends = wait_for(lambda: (lambda e: e if e is not None and abs(e - 800) <= 8 else None)(
            figure_foot(app, screen, window)), 30, 0.2)
        check(ends, "the figure's pixels end at the output's foot, 800, not below it: %s"
              % (figure_foot(app, screen, window),))


def scenario_monitors(args, root):
    """A 3200x1080 screen as a 1920x1080 primary monitor and a 1280x1024
    one at its right, under a window manager, with a 40-px dock at the
    foot of the right one: the window manager's one work area of the whole
    screen ends at 984, above the dock, but the primary has no panel, and
    the figure stands at its foot."""
    laid = pd.set_monitors([("LEFT", True, 0, 0, 1920, 1080), ("RIGHT", False, 1920, 0, 1280, 1024)])
    check(laid == [(0, 0, 1920, 1080, True), (1920, 0, 1280, 1024, False)], "the server has the monitors: %s" % laid)
    # It claims 96 px of the screen's foot: 56 below the right monitor, 40
    # of it.  Made before the window manager starts, which takes in the
    # windows it finds before it announces its work area (a dock mapped
    # while it starts may come too late for that).
    dock = pd.Dock(1920, 984, 1280, 40, 96, 1920, 3199)  # noqa: F841 (held while the test runs)
    wm = desktop_session.start_window_manager()
    check(wait_for(lambda: pd.work_area() == [0, 0, 3200, 984], 30, 0.1),
          "the window manager's work area ends above the dock: %s" % pd.work_area())
    screen = pd.Screen()
    try:
        with running(args, root) as app:
            switch(app, True)
            opened = wait_for(lambda: next((l for l in app.lines if OPENED in l), None), 30, 0.1)
            check(opened is not None and opened.endswith(
                OPENED + "1920x1080 (work area from 0 to 1080), shown when the page is ready"),
                "opened over the primary monitor, all of it free: %s" % opened)
            window = wait_for(lambda: (lambda w: w if w and (screen.info(w) or {}).get("viewable") else None)(
                screen.window()), 30, 0.2)
            if not check(window, "the window is shown"):
                return
            info = screen.info(window)
            check(screen.origin(window) == (0, 0) and (info["width"], info["height"]) == (1920, 1080),
                  "the window covers the primary monitor: %s at %s" % (info, screen.origin(window)))
            # The page keeps its floor 12 px above its window's foot; the
            # figure's shadow reaches a few pixels below its feet.
            hold_still(app)
            ends = wait_for(lambda: (lambda e: e if e is not None and 1064 <= e <= 1080 else None)(
                figure_foot(app, screen, window)), 30, 0.2)
            check(ends, "the figure's pixels end at the primary's foot, 1080, not at 984: %s"
                  % (figure_foot(app, screen, window),))
    finally:
        wm.terminate()
        wm.wait()


def scenario_scale2(args, root):
    area = pd.WorkArea(54, 96)  # noqa: F841
    screen = pd.Screen()
    with running(args, root, {"GDK_SCALE": "2"}) as app:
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
        drag_follows_pointer(app, screen, scale=2)
        moves_without_trail(app, screen, scale=2)
        line_leaves_nothing(app, screen, scale=2)
        switch(app, False)
        check(wait_for(lambda: not screen.windows(), 10), "turned off, the window is gone")


def scenario_resize(args, root):
    area = pd.WorkArea(27, 48)
    screen = pd.Screen()
    with running(args, root) as app:
        switch(app, True)
        check(any(l.endswith(OPENED + "1920x1080 (work area from 27 to 1032), shown when the page is ready")
                  for l in app.lines), "opened over the 1920x1080 monitor")
        check(wait_for(lambda: (screen.info(screen.window()) or {}).get("viewable"), 15), "the window is shown")
        on_the_screen(app, screen, 1920, 1080, 1032)
        drag_follows_pointer(app, screen)
        follows_resolution(app, screen, area)
        follows_monitor_layout(app, screen)
        changed_while_loading(app, screen, area)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["window", "scale2", "resize", "moved", "wayland", "xwayland",
                                             "monitors"])
    parser.add_argument("--app", required=True)
    parser.add_argument("--panel", type=int, help="wayland: the panel's height, where no screenshot shows it")
    args = parser.parse_args()
    scenarios = {"window": scenario_window, "scale2": scenario_scale2, "resize": scenario_resize,
                 "moved": scenario_moved, "wayland": scenario_wayland, "xwayland": scenario_xwayland,
                 "monitors": scenario_monitors}
    with desktop_session.scratch_folder("kavro-pet-") as root:
        scenarios[args.scenario](args, root)
    return desktop_session.tally()


if __name__ == "__main__":
    sys.exit(main())
