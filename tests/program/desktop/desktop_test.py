#!/usr/bin/python3
"""Desktop checks of the client under a virtual X server and a private
session bus (run through dbus-run-session and helpers/xserver.py).

  desktop_test.py program --kavro PATH --app PATH   the real program
  desktop_test.py channel --kavro PATH --app PATH   the test program, channel pages
  desktop_test.py crash --kavro PATH --app PATH     its web process ending
  desktop_test.py launch --kavro PATH --app PATH    its new web process ending
                                                    while it is launched
  desktop_test.py fatal --kavro PATH --app PATH     a fatal error logged on a
                                                    worker thread
  desktop_test.py ending --kavro PATH --app PATH    a quit on a slow disk, and a
                                                    launch while it ends
  desktop_test.py nobus --kavro PATH --app PATH     the real program without a
                                                    session bus
  desktop_test.py display --kavro PATH --app PATH   the X server ending under
                                                    the test program
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

# Run from the source tree: no bytecode folders left in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
# The shared helpers, also under this module's name for the desktop suite's
# other scripts.
from desktop_session import (  # noqa: E402,F401
    check,
    failures,
    scratch_folder,
    tally,
    wait_for,
    Proc,
    MAIN_TITLE,
    TRAY_TITLE,
    APP_ID,
    x_query,
    window_info,
    mapped,
    unmapped,
    active_window,
    start_window_manager,
    start_tray_host,
    FakeDesktop,
    make_env,
    read_json,
)


def test_program(args, *options):
    """The test program as the desktop tests run it: the desktop test's pages,
    the test commands, no state until a page registers it.  The crash test
    ends the web process a second time after the pages were loaded again
    and answered; on a busy machine that alone can take longer than the
    program's 10 s after a page is back within which an end delays its
    next load."""
    return [args.app, "--pages", "channel", "--setup", "page", "--page-quick-repeat", "120"] + list(options)


class NoAnswer(Exception):
    pass


def call_from(app, window, tag, command, args, timeout=15, must_answer=True):
    """Runs callAndReport in the page of `window`; the report, or None.  A
    page that does not answer ends the scenario when must_answer is set:
    every later call would wait in vain too."""
    app.send("eval %s callAndReport(%s, %s, %s)" % (window, json.dumps(tag), json.dumps(command), json.dumps(args)))
    answer = app.wait_report(lambda r: r.get("tag") == tag, timeout)
    if answer is None and must_answer:
        check(False, "the %s page answers %s within %s s" % (window, command, timeout))
        raise NoAnswer(command)
    return answer


def change_on_a_slow_disk(app, ms, command, timeout=15):
    """Makes every later write of the program's files take `ms`, then turns
    off the setting `command` sets, through the tray page; each call may
    take `timeout` seconds."""
    slow = call_from(app, "tray", "slow", "slow_disk", {"ms": ms}, timeout)
    check(slow is not None and slow["ok"], "every write takes %d ms from now on" % ms)
    off = call_from(app, "tray", "setting-off", command, {"enabled": False}, timeout)
    check(off is not None and off["ok"], "%s false answers: %s" % (command, off))


def reported(app, window, since=0):
    """Whether the page of `window` has reported that it loaded, in the
    program's output from line `since` on."""
    return any(l.startswith("REPORT ") and json.loads(l[7:]).get("loaded") == window for l in app.lines[since:])


def records(out, marker):
    """The messages of the log lines that carry `marker` ("[INFO][desktop_lib] ")."""
    return [l.split(marker, 1)[1] for l in out.splitlines() if marker in l]


def report_ok(report, what):
    if not check(report is not None, what + ": the page reported"):
        return
    for result in report["results"]:
        check(result["ok"], "%s: %s %s" % (what, result["name"], "" if result["ok"] else result["detail"]))


# The start lines the main page's command sweep (web/js/checks.js) makes,
# in its order: sixteen commands write one, no other command any.
def expected_start_lines(log_file):
    return ["command toggle_connection enable=false", "command flush_dns", "command login_user",
            "command phone_login_send", "command phone_login_verify", "command browser_login_start",
            "command logout_user", "command remove_ip 198.51.100.24",
            "command replace_quota_ip:  replaces 198.51.100.24", "command switch_exit_hub hub=hetzner",
            "command set_disconnect_mode Dhcp", "command set_telemetry true", "command set_notifications true",
            "command test_notification", "command set_launch_at_login true", "command open_log_dir " + log_file]


def commands_answered(app, root, desktop, log_file):
    """What the sweep of every command left behind outside the page."""
    out = app.output()
    starts = [m for m in records(out, "[desktop_lib] ") if m.startswith("command ")]
    check(starts == expected_start_lines(log_file), "the sixteen start lines and no others: %s" % starts)
    check(all("[INFO][desktop_lib] command " in l for l in out.splitlines() if "[desktop_lib] command " in l),
          "start lines are info records of desktop_lib")
    for secret in ("secret-pw", "987123", "sara@example.com", "09121234567"):
        check(secret not in out, "%s stays out of the log" % secret)
    check("ui[main] line one\\n2030-01-01 [ERROR][desktop_lib] forged" in records(out, "[WARN][desktop_lib] "),
          "client_log writes the page's line escaped, as one warn record")
    check(not any(l.startswith("2030-01-01") for l in out.splitlines()), "the page could not forge a record")

    settings_file = os.path.join(root, "config", APP_ID, "settings.json")
    wanted = {"auto_replace_ip": True, "disconnect_mode": "dhcp", "telemetry": True, "notifications": True,
              "ui_lang": "fa"}
    saved = wait_for(lambda: (lambda s: s and all(s.get(k) == v for k, v in wanted.items()))(
        read_json(settings_file)), 10)
    check(bool(saved), "settings.json holds the changed settings: %s" % read_json(settings_file))
    check(os.path.exists(os.path.join(root, "home", ".config", "autostart", "KAVRO.desktop")),
          "set_launch_at_login wrote the autostart entry")
    test_note = {"app": "KAVRO", "summary": "اعلان آزمایشی KAVRO", "body": "اعلان\u200cها کار می\u200cکنند."}
    check(wait_for(lambda: test_note in desktop.received, 5),
          "test_notification shows the Persian test text: %s" % desktop.received)
    check(desktop.shown_items == [["file://" + os.path.realpath(log_file)]],
          "open_log_dir asks the file manager to show the log file: %s" % desktop.shown_items)


def window_modes(app):
    """set_window_mode: the sizes and minimums of main, read back from the X server."""
    for tag, mode, width, minimum in (("adv", "advanced", 840, "800 by 580"), ("caps", "Advanced", 380, "380 by 580"),
                                      ("adv2", "advanced", 840, "800 by 580"), ("def", "default", 380, "380 by 580")):
        answer = call_from(app, "tray", tag, "set_window_mode", {"mode": mode})
        check(answer is not None and answer["ok"] and
              answer["value"] == {"height": 600, "mode": mode, "success": True, "width": width},
              "set_window_mode %s answers: %s" % (mode, answer))
        wait_for(lambda: (window_info(MAIN_TITLE) or {}).get("width") == width, 5)
        info = window_info(MAIN_TITLE) or {}
        hints = subprocess.run(["xprop", "-name", MAIN_TITLE, "WM_NORMAL_HINTS"], capture_output=True,
                               text=True).stdout
        check(info.get("width") == width and info.get("height") == 600 and ("minimum size: " + minimum) in hints,
              "set_window_mode %s gives %s x 600, minimum %s (got %s x %s, %s)" % (
                  mode, width, minimum, info.get("width"), info.get("height"), hints.strip()))
        view = call_from(app, "tray", tag + "-view", "get_app_state", None)
        check(view is not None and view["ok"] and view["value"]["window_mode"] == mode,
              "the view shows window_mode %s" % mode)


def log_folder_shown(app, desktop, log_file, launcher, folders):
    """open_log_dir: the file manager, else the portal, else the launcher."""
    folder = os.path.dirname(log_file)
    warn = "[WARN][desktop_lib] the log file could not be shown ("

    desktop.files_fail = True
    answer = call_from(app, "tray", "ld-portal", "open_log_dir", None)
    check(answer is not None and answer["ok"] and answer["value"] == log_file, "portal: answers the path %s" % answer)
    st = os.stat(log_file)
    check((st.st_dev, st.st_ino) in desktop.opened_dirs, "portal: OpenDirectory gets the log file itself")
    check(warn not in app.output(), "portal: no warning while the file is shown")

    desktop.portal_fails = True
    answer = call_from(app, "tray", "ld-launcher", "open_log_dir", None)
    check(answer is not None and answer["ok"] and answer["value"] == log_file, "launcher: answers the path %s" % answer)
    check(wait_for(lambda: os.path.exists(folders) and folder in open(folders).read().split("\n"), 5),
          "launcher: the log folder goes to the launcher")
    reasons = [l for l in app.output().splitlines() if warn in l]
    check(len(reasons) == 1 and "ShowItems refused by the test" in reasons[0] and
          "OpenDirectory refused by the test" in reasons[0] and reasons[0].endswith("), opening its folder"),
          "launcher: one warning naming both failures: %s" % reasons)

    os.remove(log_file)
    answer = call_from(app, "tray", "ld-nofile", "open_log_dir", None)
    check(answer is not None and answer["ok"] and answer["value"] == log_file, "no log file: answers the path")
    check(any(l.endswith(warn + "no log file yet), opening its folder") for l in app.output().splitlines()),
          "no log file: the warning says so")

    os.remove(launcher)
    answer = call_from(app, "tray", "ld-fail", "open_log_dir", None)
    check(answer is not None and not answer["ok"] and
          answer["error"].startswith("The log folder could not be opened: ") and
          answer["error"].endswith(" (%s)" % folder), "no launcher: the error names the folder: %s" % answer)


# What a run may take in all: its entry's time limit (300 s in suite.cmake)
# less the time to print what explains a failed wait.
RUN_LIMIT = 270


def time_left():
    """What is left of RUN_LIMIT from now, for the waits on events that a
    crowded machine only delays (the first start of the web engine, with
    the main page's command sweep, can take minutes there)."""
    end = time.monotonic() + RUN_LIMIT
    return lambda: max(0.0, end - time.monotonic())


def from_a_private_folder(argv):
    """argv run from a copy of its program that no other account could
    replace, wherever the checkout lies (from_private_folder.sh): launch
    at login refuses anything else."""
    return [os.path.join(os.path.dirname(os.path.abspath(__file__)), "from_private_folder.sh")] + list(argv)


def scenario_channel(args, root):
    left = time_left()
    start_tray_host()
    desktop = FakeDesktop()
    desktop.start()
    desktop.ready.wait(10)
    wm = start_window_manager()
    # The one scenario that looks at what reaches the browser: the real xdg-open.
    env = make_env(root, real_launcher=True)
    # The launcher the test app opens the log folder with: it notes its arguments.
    launcher = os.path.join(root, "folder-launcher")
    folders = os.path.join(root, "folders")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + folders + "'\n")
    os.chmod(launcher, 0o755)
    log_file = os.path.join(root, "data", APP_ID, "logs", "mqp4.log")
    config = os.path.join(root, "config", APP_ID)
    os.makedirs(config, exist_ok=True)
    backup = os.path.join(config, "dns_backup.json")
    with open(backup, "w") as f:
        f.write('[{"interface":"eth0","servers":["192.168.1.1"],"ignore_auto":false,"ignore_auto6":false}]')

    app = Proc(from_a_private_folder(test_program(args, "--folder-launcher", launcher)), env, stdin=True)
    try:
        main = app.wait_report(lambda r: r.get("window") == "main", left())
        report_ok(main, "main page")
        check(main is not None and main.get("storage") is None, "no page storage on the first run")
        commands_answered(app, root, desktop, log_file)
        check(wait_for(lambda: reported(app, "tray"), 10), "the tray page has loaded")

        opened = os.path.join(root, "opened")
        # Each launch is a process of its own, so the three addresses may
        # arrive in any order: wait for all of them.
        wanted = ("opened?a=1&b=2", "/blank", "/followed")
        wait_for(lambda: os.path.exists(opened) and all(w in open(opened).read() for w in wanted), 30)
        urls = open(opened).read().split("\n") if os.path.exists(opened) else []
        check("https://example.org/opened?a=1&b=2" in urls, "opener hands a web address to the launcher")
        check("https://example.org/blank" in urls, "a new-window link goes to the launcher")
        check("https://example.org/followed" in urls, "a followed link goes to the launcher instead")
        check(not any(u.startswith("file:") for u in urls), "no local file reaches the launcher")

        wait_for(lambda: desktop.received, 5)
        check({"app": "KAVRO", "summary": "Title <b>", "body": "Body &amp; &lt;i&gt;پیام&lt;/i&gt;"}
              in desktop.received, "notification reaches the server with its text escaped for markup: %s"
              % desktop.received)

        # The sweep's disconnect handed back the DNS an earlier run left.
        check("[INFO][desktop_lib::dns] dns disable: DNS handed back to the network" in app.output(),
              "the sweep's disconnect hands the earlier run's DNS back")
        check(not os.path.exists(backup), "the backup file is gone after the disconnect")
        # After that disconnect the IP watch's switch, asked through the
        # program's own services, runs nothing: the user no longer wants the
        # relays.
        switched = call_from(app, "tray", "watch-switch", "watch_switch", None)
        check(switched is not None and switched["ok"] and switched["value"] is False,
              "the IP watch's switch after a disconnect runs nothing: %s" % switched)
        check("dns enable" not in app.output(), "no switch to the relays after the disconnect")

        window_modes(app)
        log_folder_shown(app, desktop, log_file, launcher, folders)

        app.send("pet")
        report_ok(app.wait_report(lambda r: r.get("window") == "pet"), "mascot window")

        # The tray pop-up: shown, resized by its page, hidden on focus loss.
        check(unmapped(TRAY_TITLE), "tray window exists and is hidden at start")
        app.send("show tray")
        check(wait_for(lambda: mapped(TRAY_TITLE), 10), "tray window shown")
        props = subprocess.run(["xprop", "-name", TRAY_TITLE, "_NET_WM_STATE", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"],
                               capture_output=True, text=True).stdout
        check("_NET_WM_STATE_SKIP_TASKBAR" in props and "_NET_WM_STATE_ABOVE" in props,
              "tray window stays on top and out of the task bar")
        check("minimum size: 380 by 300" in props and "maximum size: 380 by 300" in props,
              "the user cannot resize the tray window")
        check(re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0", props) is not None,
              "tray window has no decorations: " + props)
        for tag, height, expected in (("h100", 100, 160), ("h1000", 1000, 640), ("h250", 250.4, 250)):
            answer = call_from(app, "tray", tag, "set_tray_height", {"height": height})
            check(answer is not None and answer["ok"] and answer["value"] is None,
                  "set_tray_height %s answers null" % height)
            got = wait_for(lambda: (window_info(TRAY_TITLE) or {}).get("height") == expected, 5)
            info = window_info(TRAY_TITLE) or {}
            check(bool(got) and info.get("width") == 380,
                  "set_tray_height %s gives 380 x %s (got %s x %s)" % (height, expected, info.get("width"),
                                                                       info.get("height")))
        for tag, call_args, ending in (("bad", {"height": "tall"}, "invalid type: string, expected a number"),
                                       ("missing", {}, "command set_tray_height missing required key height")):
            answer = call_from(app, "tray", tag, "set_tray_height", call_args)
            check(answer is not None and not answer["ok"] and
                  answer["error"].startswith("invalid args `height` for command `set_tray_height`: ") and
                  answer["error"].endswith(ending), "set_tray_height argument error: %s" % answer)
        app.send("show main")
        check(wait_for(lambda: unmapped(TRAY_TITLE), 10), "tray window hides when it loses the focus")

        # Closing main only hides it; show_main_window brings it back.
        subprocess.run(["wmctrl", "-c", MAIN_TITLE])
        check(wait_for(lambda: unmapped(MAIN_TITLE), 10), "closing main hides it")
        # Answered after the close was handled: an exit on close would
        # have ended the loop first.
        answer = call_from(app, "tray", "show", "show_main_window", None)
        check(app.proc.poll() is None, "the process lives on after main was closed")
        check(answer is not None and answer["ok"] and answer["value"] is None, "show_main_window answers null")
        check(wait_for(lambda: mapped(MAIN_TITLE), 10), "show_main_window shows main again")

        # A setting changed right before quitting reaches the file, also when
        # its write has not begun yet (every thread of the blocking pool busy).
        held = call_from(app, "tray", "hold", "hold_blocking_pool", None, timeout=30)
        check(held is not None and held["ok"], "the blocking pool is held: %s" % held)
        off = call_from(app, "tray", "telemetry-off", "set_telemetry", {"enabled": False})
        check(off is not None and off["ok"], "set_telemetry false answers: %s" % off)

        # Quitting with a DNS backup on disk hands the DNS back.
        with open(backup, "w") as f:
            f.write('[{"interface":"eth0","servers":["192.168.1.1"],"ignore_auto":false,"ignore_auto6":false}]')
        app.send("quit")
        check(app.proc.wait(20) == 0, "quit ends the process with exit code 0")
        out = app.output()
        check("[INFO][desktop_lib] quitting" in out, "exit logs quitting")
        check("webview[" not in out, "no page-load lines at the info level")
        at_exit = out[out.find("[INFO][desktop_lib] quitting"):]
        check("dns disable: DNS handed back to the network" in at_exit,
              "exit hands the DNS back, after logging quitting")
        check(not os.path.exists(backup), "the backup file is gone after the hand-back")
        settings_file = os.path.join(config, "settings.json")
        check((read_json(settings_file) or {}).get("telemetry") is False,
              "the setting changed just before quitting is in settings.json: %s" % read_json(settings_file))
        beside = sorted(n for n in os.listdir(config) if n.startswith("settings"))
        check(beside == ["settings.json"], "no temporary file beside settings.json: %s" % beside)
    finally:
        app.stop()

    # Second run: local storage kept; no backup, no hand-back.
    app = Proc(from_a_private_folder(test_program(args, "--folder-launcher", launcher)), env, stdin=True)
    try:
        main = app.wait_report(lambda r: r.get("window") == "main", left())
        check(main is not None and main.get("storage") == "kept", "page storage survives a restart")
        app.send("quit")
        check(app.proc.wait(20) == 0, "second run quits with exit code 0")
        out = app.output()
        check("quitting" in out and "dns disable" not in out[out.find("quitting"):],
              "no hand-back at exit without a backup file")
    finally:
        app.stop()
    wm.terminate()


def web_processes(pid):
    """The web processes the program at pid started."""
    out = subprocess.run(["pgrep", "-P", str(pid), "-f", "WebKitWebProcess"], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def scenario_crash(args, root):
    """The web process of the pages ends under them, three times.  At the
    first end each page is loaded again at once.  At an end that comes soon
    after a page loaded again was back, or before it was, the page's next
    load waits, longer each time, and then both pages come back: the test
    program prints each wait and holds the load until the test lets it go
    (resume-pages).  The tray page's load, let go first, brings the main
    page's along, which the tray page's waits for.  The test build counts
    an end within 120 s of the page being back as soon (the program 10 s),
    so that a busy machine still lands inside."""
    env = make_env(root)
    # The pages' load lines, for a failure's output.
    env["MQP4_DEBUG"] = "1"
    app = Proc(test_program(args, "--page-pauses", "held"), env, stdin=True)

    def logged(line, since):
        return any(l.endswith(line) for l in app.lines[since:])

    def stopped(label):
        return "[WARN][webview] the page of the %s window stopped (it crashed); loading it again" % label

    def stopped_again(label, wait):
        return ("[WARN][webview] the page of the %s window stopped again (it crashed) soon after it was loaded "
                "again; loading it again in %d s" % (label, wait))

    def end_web_process(what):
        procs = wait_for(lambda: web_processes(app.proc.pid), 60) or []
        check(len(procs) == 1, "%s: the windows share one web process: %s" % (what, procs))
        for pid in procs:
            os.kill(pid, signal.SIGKILL)

    def both_back(what, since):
        # A new web process took 20 s to start on a machine with a load of 50.
        check(wait_for(lambda: reported(app, "main", since) and reported(app, "tray", since), 60),
              "%s: both pages are loaded again" % what)
        answer = call_from(app, "tray", what, "get_platform", None)
        check(answer["ok"] and answer["value"] == {"os": "linux"}, "%s: the tray page answers again" % what)

    def held(what, since, waits):
        """The loads planned after the end wait: the program printed their
        waits ("window ms"), and once the tasks posted before "drain" have
        run no web process has started and the tray page does not answer."""
        check(wait_for(lambda: sorted(l.split(" ", 1)[1] for l in app.lines[since:] if l.startswith("PAGE-PAUSE "))
                       in waits, 60), "%s: the pages' next loads wait %s" % (what, " or ".join(map(str, waits))))
        app.send("eval tray callAndReport('%s-held', 'get_platform', null)" % what)
        app.send("drain")
        check(app.wait_line(lambda l: l == "DRAINED", 30) is not None, "%s: the main loop runs on" % what)
        check(web_processes(app.proc.pid) == [], "%s: no web process is started during the wait" % what)
        check(not [l for l in app.lines if l.startswith("REPORT ") and json.loads(l[7:]).get("tag") == what + "-held"],
              "%s: the tray page stays down during the wait" % what)

    try:
        check(app.wait_report(lambda r: r.get("window") == "main") is not None,
              "the main page loads (web processes: %s)" % web_processes(app.proc.pid))
        check(wait_for(lambda: reported(app, "tray"), 10), "the tray page loads")
        answer = call_from(app, "tray", "before", "get_platform", None)
        check(answer["ok"] and answer["value"] == {"os": "linux"}, "the tray page answers before its process ends")

        # The first end: both pages are loaded again at once.
        since = len(app.lines)
        end_web_process("first end")
        for label in ("main", "tray"):
            # Up to 60 s: the end of a web process reached the program more
            # than 10 s late at a load of 50.
            if not check(wait_for(lambda: logged(stopped(label), since), 60),
                         "first end: the log says " + stopped(label)):
                return
        both_back("first", since)

        # Soon after both were back: each waits the first pause.
        since = len(app.lines)
        end_web_process("second end")
        for label in ("main", "tray"):
            if not check(wait_for(lambda: logged(stopped_again(label, 2), since), 60),
                         "second end: the log says " + stopped_again(label, 2)):
                return
        held("second", since, [["main 2000", "tray 2000"]])
        # The tray page's wait is over before the main page's: the main page
        # is loaded first all the same, with the tray page's turn.
        since = len(app.lines)
        app.send("resume-pages tray")
        if not check(wait_for(lambda: logged("webview[main] Started kavro://localhost/index.html", since), 60),
                     "second: the tray page's turn loads the main page"):
            return

        # Before the main page is back (its load has started): it waits
        # twice as long.  The tray page, which loads once the main page has
        # committed, may not have started yet; when it had, it waits as long.
        end_web_process("third end")
        if not check(wait_for(lambda: logged(stopped_again("main", 4), since), 60),
                     "third end: the log says " + stopped_again("main", 4)):
            return
        held("third", since, [["main 4000"], ["main 4000", "tray 4000"]])
        since = len(app.lines)
        app.send("resume-pages")
        both_back("third", since)

        check(app.proc.poll() is None, "the program lives on")
        app.send("quit")
        check(app.proc.wait(20) == 0, "quit still ends the process with exit code 0")
    except NoAnswer:
        pass
    finally:
        app.stop()


def new_web_process(pid, old, timeout):
    """The first web process of the program at pid that is not in old, held
    (stopped) the moment it is seen, or None.  Read straight from /proc, a
    millisecond apart: a new web process reports to the engine within a
    tenth of a second."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in old:
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent == pid and b"WebKitWebProcess" in open("/proc/%s/cmdline" % entry, "rb").read():
                    os.kill(int(entry), signal.SIGSTOP)
                    return int(entry)
            except (OSError, IndexError, ValueError):
                continue
        time.sleep(0.001)
    return None


def has_reported(pid):
    """Whether the web process at pid has told the engine its process id:
    it closes the socket named by its fourth argument once it has."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            socket_fd = int(f.read().split(b"\0")[3])
        return not os.path.exists("/proc/%d/fd/%d" % (pid, socket_fd))
    except (OSError, IndexError, ValueError):
        return None


def ended(pid):
    """Whether the process at pid, which need not be this script's child, has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def restarted_as(app, since):
    """The process the program said it started again as, in its output from
    line `since` on; None if it said no such thing."""
    for line in app.lines[since:]:
        m = re.search(r"\] starting the program again as process (\d+), ", line)
        if m:
            return int(m.group(1))
    return None


def stop_restarted(pid):
    """Ends a program that its predecessor started again (no child of this
    script's), as ProgramLines.stop ends its own."""
    if pid is None or ended(pid):
        return
    os.kill(pid, signal.SIGTERM)
    if not wait_for(lambda: ended(pid), 10):
        os.kill(pid, signal.SIGKILL)


def end_the_launched_web_process(pid, what):
    """Ends the web process of the program at pid, and then the one started
    in its place before it has reported to the engine; whether it could."""
    first = wait_for(lambda: web_processes(pid), 60) or []
    if not check(len(first) == 1, "%s: the windows share one web process: %s" % (what, first)):
        return False
    os.kill(first[0], signal.SIGKILL)
    # A new web process took 20 s to start on a machine with a load of 50.
    second = new_web_process(pid, first, 60)
    if not check(second is not None, "%s: a web process is started in place of the one that ended" % what):
        return False
    early = has_reported(second)
    os.kill(second, signal.SIGKILL)
    return check(early is False, "%s: the new web process ends before it has reported (reported: %s)"
                 % (what, early))


def scenario_launch(args, root):
    """The pages' web process ends, and the one started in its place ends
    too before it has reported to the engine (as the kernel's out-of-memory
    killer may do).  The program lives on and its pages come back; or,
    should it end, it hands the DNS back first and starts again as a new
    process, whose window and pages come back, disconnected.  The same end
    of that process within ten minutes ends it for good."""
    env = make_env(root)
    env["MQP4_DEBUG"] = "1"
    config = os.path.join(root, "config", APP_ID)
    os.makedirs(config, exist_ok=True)
    backup = os.path.join(config, "dns_backup.json")
    app = Proc(test_program(args), env, stdin=True)
    restarted = None

    def logged(text, since):
        return any(text in l for l in app.lines[since:])

    try:
        check(app.wait_report(lambda r: r.get("window") == "main") is not None, "the main page loads")
        check(wait_for(lambda: reported(app, "tray"), 10), "the tray page loads")
        # Written once the main page's sweep, whose disconnect would hand it
        # back, is over.
        with open(backup, "w") as f:
            f.write('[{"interface":"eth0","servers":["192.168.1.1"],"ignore_auto":false,"ignore_auto6":false}]')
        since = len(app.lines)
        if not end_the_launched_web_process(app.proc.pid, "first end"):
            return

        ended_first = wait_for(lambda: app.proc.poll() is not None or
                               (reported(app, "main", since) and reported(app, "tray", since)), 90)
        status = app.proc.poll()
        if status is None:
            check(bool(ended_first), "the program lives on and both pages are loaded again")
            answer = call_from(app, "tray", "after", "get_platform", None)
            check(answer["ok"] and answer["value"] == {"os": "linux"}, "the tray page answers again")
            app.send("quit")
            check(app.proc.wait(20) == 0, "quit still ends the process with exit code 0")
            return
        # Its output goes on: the new process writes to the same pipe.
        check(status == 1, "the program ends with status 1 (got %s)" % status)
        check(wait_for(lambda: logged("dns disable: DNS handed back to the network", since), 10) and
              not os.path.exists(backup), "the program ended (status %s) and handed the DNS back first" % status)
        restarted = wait_for(lambda: restarted_as(app, since), 10)
        if not check(restarted is not None and restarted != app.proc.pid,
                     "the program says that it starts again as a new process"):
            return
        back = next(i for i, l in enumerate(app.lines) if i >= since and "starting the program again" in l)
        check(wait_for(lambda: reported(app, "main", back) and reported(app, "tray", back), 90),
              "the new process's pages load")
        check(not ended(restarted) and wait_for(lambda: mapped(MAIN_TITLE), 30),
              "the new process runs and shows its window")
        check(not os.path.exists(backup), "the new process starts disconnected: nothing to hand back")

        # Within ten minutes of that start: the end is the program's last.
        since = len(app.lines)
        if not end_the_launched_web_process(restarted, "second end"):
            return
        check(wait_for(lambda: ended(restarted), 90), "the new process ends at the same end")
        check(wait_for(lambda: logged("not starting the program again: it was started again ", since), 10) and
              logged("and it starts again at most once in 10 minutes", since),
              "its log says that it does not start again within ten minutes")
        check(restarted_as(app, since) is None, "it does not start again")
    except NoAnswer:
        pass
    finally:
        app.stop()
        stop_restarted(restarted)


def scenario_fatal(args, root):
    """A fatal error logged on a worker thread while the main loop runs on
    (the toolkit's and the web engine's threads log too), with the tray
    icon in place: the program hands the DNS back and ends with status 1,
    also where a main-thread-only call off the main thread stops the
    program (the sanitizers' build); then it starts again."""
    left = time_left()
    env = make_env(root)
    config = os.path.join(root, "config", APP_ID)
    os.makedirs(config, exist_ok=True)
    backup = os.path.join(config, "dns_backup.json")
    app = Proc(test_program(args), env, stdin=True)
    restarted = None
    try:
        check(app.wait_report(lambda r: r.get("window") == "main", left()) is not None, "the main page loads")
        app.send("tray")
        step = app.wait_line(lambda l: l.startswith("STEP-"), left())
        check(step == "STEP-DONE tray", "the tray icon is built: %s" % step)
        with open(backup, "w") as f:
            f.write('[{"interface":"eth0","servers":["192.168.1.1"],"ignore_auto":false,"ignore_auto6":false}]')
        since = len(app.lines)
        app.send("fatal-on-worker")
        status = app.exit_code(left())
        check(status == 1, "the program ends with status 1 (got %s)" % status)

        def logged(text):
            return any(text in l for l in app.lines[since:])

        check(wait_for(lambda: logged("dns disable: DNS handed back to the network"), 10) and
              not os.path.exists(backup), "the DNS is handed back first")
        check(logged("[WARN][desktop_lib] a fatal error was logged by KavroTest: a fatal error on a worker thread: "
                     "ending the program") and logged("[INFO][desktop_lib] quitting"),
              "the end and the exit are logged")
        check(not logged("called off the main thread"), "no main-thread-only call is made off the main thread")
        restarted = wait_for(lambda: restarted_as(app, since), 10)
        check(restarted is not None, "the program starts again")
    finally:
        app.stop()
        stop_restarted(restarted)


def scenario_program(args, root):
    start_tray_host()
    wm = start_window_manager()
    env = make_env(root)
    env["MQP4_DEBUG"] = "1"
    # The start-up reconciliation probes the relays: keep them on loopback.
    config = os.path.join(root, "config", APP_ID)
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"relays": ["127.0.0.254"]}, f)
    first = Proc([args.kavro], env)
    try:
        check(wait_for(lambda: mapped(MAIN_TITLE), 30), "main window shown")
        info = window_info(MAIN_TITLE) or {}
        check(info.get("width") == 380 and info.get("height") == 600,
              "main window is 380 x 600 (got %s x %s)" % (info.get("width"), info.get("height")))
        hints = subprocess.run(["xprop", "-name", MAIN_TITLE, "WM_NORMAL_HINTS"], capture_output=True,
                               text=True).stdout
        check("minimum size: 380 by 580" in hints, "main window minimum size 380 x 580")
        check("maximum size" not in hints, "main window has no maximum size")
        check(unmapped(TRAY_TITLE), "tray window created hidden")
        tray = window_info(TRAY_TITLE) or {}
        check(tray.get("width") == 380 and tray.get("height") == 300, "tray window is 380 x 300")
        loaded = wait_for(lambda: any("webview[main] Finished kavro://localhost/index.html" in l
                                      for l in first.lines), 20)
        check(bool(loaded), "page load logged at debug level")
        check(wait_for(lambda: any("webview[tray] Finished kavro://localhost/tray.html" in l for l in first.lines), 20),
              "tray page loaded")
        main_loads = [l.split("] ", 1)[1] for l in first.lines if "webview[main]" in l]
        check(main_loads[:2] == ["webview[main] Started kavro://localhost/index.html",
                                 "webview[main] Finished kavro://localhost/index.html"],
              "main page load logged once started, once finished: %s" % main_loads)
        time.sleep(1.0)
        shot = os.path.join(os.getcwd(), "desktop-main-window.png")
        subprocess.run(["import", "-window", "root", shot])
        check(os.path.getsize(shot) > 0, "screenshot taken: " + shot)

        subprocess.run(["wmctrl", "-c", MAIN_TITLE])
        check(wait_for(lambda: unmapped(MAIN_TITLE), 10), "closing main hides it")

        # A second launch hands over and exits 0 without opening its log.
        env2 = make_env(root, data="data-second")
        second = subprocess.run([args.kavro], env=env2, capture_output=True, text=True, timeout=30)
        check(second.returncode == 0, "second launch exits 0 (got %s)" % second.returncode)
        check(not os.path.exists(os.path.join(root, "data-second")), "second launch does not touch its log file")
        line = first.wait_line(lambda l: "second launch: showing the running app instead" in l, 10)
        check(line is not None and "[INFO][desktop_lib]" in line, "first instance logs the second launch")
        # It served the launch after the close was handled.
        check(first.proc.poll() is None, "the program keeps running with main closed")
        check(wait_for(lambda: mapped(MAIN_TITLE), 10), "second launch brings main forward")
        main_id = int((window_info(MAIN_TITLE) or {}).get("id", "0x0"), 16)
        check(wait_for(lambda: active_window() == main_id, 10), "second launch gives main the focus")
        log_file = os.path.join(root, "data", APP_ID, "logs", "mqp4.log")
        check(os.path.exists(log_file) and "second launch: showing the running app instead" in open(log_file).read(),
              "the log file has the same line")

        # A second launch from a folder whose name is not UTF-8 hands over
        # all the same.
        subprocess.run(["wmctrl", "-c", MAIN_TITLE])
        check(wait_for(lambda: unmapped(MAIN_TITLE), 10), "closing main hides it again")
        odd = os.path.join(os.fsencode(root), b"caf\xe9-\xff")
        os.mkdir(odd)
        third = subprocess.run([args.kavro], env=env2, cwd=odd, capture_output=True, text=True, timeout=30)
        check(third.returncode == 0 and "GLib-ERROR" not in third.stderr,
              "a second launch from a non-UTF-8 folder exits 0 (got %s: %s)" % (third.returncode, third.stderr[-300:]))
        check(first.wait_line(lambda l: "second launch: showing the running app instead" in l, 10) is not None,
              "the first instance hears of the launch from the non-UTF-8 folder")
        check(wait_for(lambda: mapped(MAIN_TITLE), 10), "the launch from the non-UTF-8 folder brings main forward")
    finally:
        first.stop()

    # The web engine keeps its records and caches in the client's own
    # private folders, not in folders of the program's name open to others.
    for folder in (os.path.join(root, "data", APP_ID), os.path.join(root, "cache", APP_ID)):
        check(os.path.isdir(folder) and os.stat(folder).st_mode & 0o777 == 0o700, "%s is private" % folder)
    stray = []
    for base in (os.path.join(root, "data"), os.path.join(root, "cache")):
        for name in os.listdir(base) if os.path.isdir(base) else []:
            if name != APP_ID and (name.startswith("kavro") or "webkit" in name.lower()):
                stray.append(os.path.join(base, name))
    check(stray == [], "no web engine files outside the private folders: %s" % stray)

    # Without HOME and XDG_DATA_HOME there is no folder for the log file:
    # the program starts all the same and logs to standard output only.
    env_no_home = make_env(root)
    del env_no_home["HOME"]
    del env_no_home["XDG_DATA_HOME"]
    homeless = Proc([args.kavro], env_no_home)
    try:
        warning = homeless.wait_line(lambda l: "no folder for the log file" in l, 30)
        check(warning is not None and "[WARN][desktop_lib]" in warning and "standard output only" in warning,
              "without HOME: a warning says the log goes to standard output only: %s" % warning)
        start = homeless.wait_line(lambda l: "starting (release build)" in l, 10)
        check(start is not None and start.endswith("log=None"), "without HOME: the start line says log=None: %s" % start)
        check(wait_for(lambda: mapped(MAIN_TITLE), 30), "without HOME: main window shown")
    finally:
        homeless.stop()
    wm.terminate()


def scenario_ending(args, root):
    """Quitting on a slow disk.  First a setting changed just before
    quitting, its write taking 7 s on a pool thread (longer than a quick
    exit would wait): the change reaches the file.  Then an exit
    held up by a write on the exiting thread (every pool thread being
    busy) and a launch while it goes on, from the same session and from
    another one of the same user: the launch says that it waits for the
    ending instance, on standard error and on its session's desktop, and
    starts once it has ended; one whose wait is up first says why it gave
    up, there too."""
    env = make_env(root)
    config = os.path.join(root, "config", APP_ID)
    settings_file = os.path.join(config, "settings.json")

    def temporaries():
        return sorted(n for n in os.listdir(config) if n.startswith(".settings.json."))

    first = Proc(test_program(args), env, stdin=True)
    try:
        check(first.wait_report(lambda r: r.get("window") == "main") is not None, "the main page loads")
        change_on_a_slow_disk(first, 7000, "set_telemetry")
        first.send("quit")
        check(first.proc.wait(60) == 0, "quitting during a slow write ends with exit code 0")
        saved = read_json(settings_file) or {}
        check(saved.get("telemetry") is False, "the change made before quitting is in settings.json: %s" % saved)
        check(temporaries() == [], "no temporary file is left beside settings.json: %s" % temporaries())
        check("may not be saved" not in first.output(), "no change is reported lost")
    finally:
        first.stop()

    # The same user logging in again at once: a session of its own, with
    # a session bus of its own, and the same files.  Each session has its
    # desktop's notification service: a launch shows there that it waits,
    # and why it gave up, before it has a window.
    other_bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                 stdout=subprocess.PIPE, text=True)
    try:
        other_address = other_bus.stdout.readline().strip()
        other_env = dict(env, DBUS_SESSION_BUS_ADDRESS=other_address)
        desktop = FakeDesktop(buses=[None, other_address])
        desktop.start()
        check(desktop.ready.wait(10), "the notification services of both sessions run")
        for session, launch_env, notes, lang in [("the same session", env, desktop.received_on[0], "en"),
                                                 ("another session", other_env, desktop.received_on[1], "fa")]:
            for setting, gives_up in [(False, False), (True, True)]:
                launch = Launch(session, launch_env, notes, lang, gives_up)
                launch.first_notes = desktop.received_on[0]
                launch_while_ending(args, root, env, launch, setting)
    finally:
        other_bus.terminate()
        other_bus.wait()


# What a launch shows while it waits for an instance that is ending, and
# when it gives up on it, by the language of the settings.
LAUNCH_NOTES = {
    "en": {"waits": ("KAVRO is waiting to start",
                     "KAVRO from before is still closing. It starts once that has ended (at most %d seconds)."),
           "gave_up": ("KAVRO did not start",
                       "KAVRO from before was still closing after %d seconds. Start KAVRO again once it has closed."),
           "elsewhere": ("KAVRO is already running",
                         "KAVRO runs for you in another session, so it did not start here. Quit it there first.")},
    "fa": {"waits": ("KAVRO در انتظار شروع است",
                     "KAVRO قبلی هنوز در حال بسته شدن است. پس از بسته شدن آن شروع می\u200cشود (حداکثر %d ثانیه)."),
           "gave_up": ("KAVRO شروع نشد",
                       "KAVRO قبلی پس از %d ثانیه هنوز در حال بسته شدن بود. پس از بسته شدن آن، KAVRO را دوباره اجرا "
                       "کنید."),
           "elsewhere": ("KAVRO در حال اجراست",
                         "KAVRO برای شما در نشست دیگری در حال اجراست و اینجا شروع نشد. ابتدا آن را در آنجا ببندید.")},
}


class Launch:
    """A launch while another instance ends: from `session`, with the
    notifications of its desktop in `notes`, the interface language `lang`
    in the settings; `gives_up`: it waits 5 s only, and the ending instance
    is held past them.  first_notes: the notifications of the ending
    instance's session."""

    def __init__(self, session, env, notes, lang, gives_up):
        self.session, self.env, self.notes, self.lang, self.gives_up = session, env, notes, lang, gives_up

    def note(self, kind, limit=None):
        title, body = LAUNCH_NOTES[self.lang][kind]
        return {"app": "KAVRO", "summary": title, "body": body % limit if limit else body}


def set_language(settings_file, lang):
    """Sets ui_lang in settings.json in one step, as the program writes it:
    the program may read the file at any time."""
    settings = read_json(settings_file) or {}
    settings["ui_lang"] = lang
    with open(settings_file + ".test", "w") as f:
        json.dump(settings, f)
    os.rename(settings_file + ".test", settings_file)


def launch_while_ending(args, root, env, launch, setting):
    """An exit held up by a settings write until the launch has said that
    it waits for it, or has given up; a launch that waits starts once the
    exit is over.  `setting`: what the held write gives the notifications."""
    session = launch.session
    settings_file = os.path.join(root, "config", APP_ID, "settings.json")
    release = os.path.join(root, "write-released")
    if os.path.exists(release):
        os.remove(release)
    ending = Proc(test_program(args), env, stdin=True)
    launched = None
    limit = 5 if launch.gives_up else 120
    if launch.gives_up:
        session += ", a launch that waits %d s" % limit
    try:
        check(ending.wait_report(lambda r: r.get("window") == "main") is not None,
              "%s: the main page loads again" % session)
        held = call_from(ending, "tray", "hold", "hold_blocking_pool", None, timeout=30)
        check(held is not None and held["ok"], "%s: the blocking pool is held: %s" % (session, held))
        slow = call_from(ending, "tray", "slow", "slow_disk", {"ms": 0, "until": release})
        check(slow is not None and slow["ok"], "%s: the next write waits for the test" % session)
        changed = call_from(ending, "tray", "setting", "set_notifications", {"enabled": setting})
        check(changed is not None and changed["ok"], "%s: set_notifications answers: %s" % (session, changed))
        ending.send("quit")
        check(ending.wait_line(lambda l: "[INFO][desktop_lib] quitting" in l, 20) is not None,
              "%s: the exit has begun" % session)
        set_language(settings_file, launch.lang)
        del launch.notes[:]
        launched = Proc(test_program(args, *(["--instance-wait", str(limit)] if launch.gives_up else [])),
                        launch.env, stdin=True)
        waits = launched.wait_line(lambda l: "waiting up to" in l, 60)
        check(waits is not None and "another instance of the program is ending" in waits,
              "%s: the launch says that it waits for the ending instance: %s (exit code %s): %s"
              % (session, waits, launched.proc.poll(), launched.output()[-300:]))
        waiting_note = launch.note("waits", limit)
        check(wait_for(lambda: waiting_note in launch.notes, 30),
              "%s: the launch's desktop shows that it waits: %s" % (session, launch.notes))
        if launch.gives_up:
            code = launched.exit_code(60)
            check(code is not None, "%s: the launch gives up on the ending instance" % session)
            out = launched.output()
            check("had not ended after %d s" % limit in out or "neither answered nor ended within %d s" % limit in out,
                  "%s: it says why on standard error: %s" % (session, out[-300:]))
            check(not any(l.startswith("REPORT ") for l in out.splitlines()), "%s: it did not start" % session)
            gave_up_note = launch.note("gave_up", limit)
            check(wait_for(lambda: gave_up_note in launch.notes, 10),
                  "%s: the launch's desktop shows why it gave up: %s" % (session, launch.notes))
        open(release, "w").close()
        check(ending.proc.wait(60) == 0, "%s: the ending instance ends with exit code 0" % session)
        check((read_json(settings_file) or {}).get("notifications") is setting,
              "%s: its last change is saved too" % session)
        if launch.gives_up:
            return
        main = launched.wait_report(lambda r: r.get("window") == "main", 60)
        check(main is not None, "%s: the launch during the exit starts once the first has ended (exit code %s): %s"
              % (session, launched.proc.poll(), launched.output()[-300:]))
        check("did not answer" not in launched.output(), "%s: the launch did not give up on the ending instance"
              % session)
        if main is not None:
            check("single instance: waited " in launched.output(),
                  "%s: the new instance's log says how long it waited" % session)
            if launch.env is not env:
                # It runs in the other session now: a launch in the first
                # cannot bring it forward, and says so there.
                del launch.first_notes[:]
                again = subprocess.run(test_program(args), env=env, capture_output=True, text=True, timeout=60)
                check(again.returncode == 0 and "running for this user in another session" in again.stderr,
                      "%s: a launch in the first session then ends (%s): %s"
                      % (session, again.returncode, again.stderr[-300:]))
                elsewhere = launch.note("elsewhere")
                check(wait_for(lambda: elsewhere in launch.first_notes, 10),
                      "%s: the first session's desktop shows why: %s" % (session, launch.first_notes))
            launched.send("quit")
            check(launched.proc.wait(30) == 0, "%s: the new instance quits with exit code 0" % session)
    finally:
        ending.stop()
        if launched is not None:
            launched.stop()


def display_server():
    """The Xvfb of this run: a child of xserver.py, which runs this script."""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                command, rest = f.read().split("(", 1)[1].rsplit(")", 1)
        except (OSError, ValueError, IndexError):
            continue
        if command == "Xvfb" and int(rest.split()[1]) == os.getppid():
            return int(entry)
    return None


def scenario_display(args, root):
    """The X server ends under the program (a logout, a restart of the
    display manager) while a setting's write takes 2 s: the program runs
    the exit's work, and the change reaches the file, before it ends with
    status 1 (the exit gives such writes 5 s).  Last: the display is gone
    for the rest of the run."""
    left = time_left()
    env = make_env(root)
    config = os.path.join(root, "config", APP_ID)
    settings_file = os.path.join(config, "settings.json")
    app = Proc(test_program(args), env, stdin=True)
    try:
        check(app.wait_report(lambda r: r.get("window") == "main", left()) is not None, "the main page loads")
        change_on_a_slow_disk(app, 2000, "set_telemetry", timeout=left())
        server = display_server()
        if not check(server is not None, "the X server is found"):
            return
        os.kill(server, signal.SIGTERM)
        check(app.exit_code(left()) is not None, "the program ends once its display has gone")
        check(app.proc.poll() == 1, "the program ends with status 1 (got %s)" % app.proc.poll())
        out = app.output()
        check("[WARN][desktop_lib] display: the connection to the display ended: ending the program" in out and
              "[INFO][desktop_lib] quitting" in out, "the end of the display and the exit are logged")
        saved = read_json(settings_file) or {}
        check(saved.get("telemetry") is False, "the change made before the end is in settings.json: %s" % saved)
        left_over = sorted(n for n in os.listdir(config) if n.startswith(".settings.json."))
        check(left_over == [], "no temporary file is left beside settings.json: %s" % left_over)
    finally:
        app.stop()


def scenario_nobus(args, root):
    """Without a session bus a lock in the private configuration folder keeps
    a second instance of the real program from starting, also one of a
    session without a runtime folder, or with another."""
    env = make_env(root)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-bus")
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    config = os.path.join(root, "config", APP_ID)
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"relays": ["127.0.0.254"]}, f)
    first = Proc([args.kavro], env)
    try:
        check(wait_for(lambda: mapped(MAIN_TITLE), 60), "the first instance shows its window")
        lock_dir = config
        warned = first.wait_line(lambda l: "single instance: no session bus" in l, 10)
        check(warned is not None and ("the lock on %s/instance.lock" % lock_dir) in warned,
              "the first instance says the lock guards it: %s" % warned)
        check(os.path.isdir(lock_dir) and os.stat(lock_dir).st_mode & 0o777 == 0o700,
              "the lock's folder is private")
        other_run = os.path.join(root, "run-2")
        os.makedirs(other_run, mode=0o700)
        without_run = {k: v for k, v in env.items() if k != "XDG_RUNTIME_DIR"}
        for session, second_env in [("the same session", env),
                                    ("a session without a runtime folder", without_run),
                                    ("a session with another runtime folder", dict(env, XDG_RUNTIME_DIR=other_run))]:
            try:
                second = subprocess.run([args.kavro], env=second_env, capture_output=True, text=True, timeout=30)
                check(second.returncode == 0 and "another instance of the program is running" in second.stderr,
                      "a second launch from %s ends at once and says why (%s): %s"
                      % (session, second.returncode, second.stderr[-300:]))
                check("starting (release build)" not in second.stdout,
                      "the second launch from %s did not start" % session)
            except subprocess.TimeoutExpired as e:
                check(False, "a second launch from %s ends at once (it ran on beside the first: %s)"
                      % (session, (e.stdout or "")[-300:]))
        check(first.proc.poll() is None, "the first instance runs on")
    finally:
        first.stop()
    # Once the first has ended, the next launch runs.
    third = Proc([args.kavro], env)
    try:
        check(wait_for(lambda: mapped(MAIN_TITLE), 60), "a launch after the first ended starts")
    finally:
        third.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario",
                        choices=["program", "channel", "crash", "launch", "fatal", "ending", "display", "nobus"])
    parser.add_argument("--kavro", required=True)
    parser.add_argument("--app", required=True)
    args = parser.parse_args()
    with scratch_folder("kavro-desktop-") as root:
        {"program": scenario_program, "channel": scenario_channel, "crash": scenario_crash, "launch": scenario_launch,
         "fatal": scenario_fatal, "ending": scenario_ending, "display": scenario_display,
         "nobus": scenario_nobus}[args.scenario](args, root)
    return tally()


if __name__ == "__main__":
    sys.exit(main())
