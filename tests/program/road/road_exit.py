#!/usr/bin/python3
"""How the program ends while connected, in the system test bed, run as
root by the bed:

  road_exit.py --app PATH --service PATH --pki DIR --port N --ip-watch-wait S SCENARIO

  signals    (bed.sh nm --polkit desktop) ending signals sent in pairs
             right after a setting changed, as a session's end sends them
             (SIGTERM and at once SIGHUP) or as a person repeats Ctrl-C:
             each pair ends the program with exit code 0 after the whole
             exit: the setting saved, no temporary file left, the DNS
             handed back (judged by who answers a lookup); a second
             Ctrl-C that comes only once the hand-back began ends it at
             once, and the next start finishes the hand-back.
  interrupt  (bed.sh nm --polkit desktop) a second Ctrl-C while the
             hand-back waits on nmcli ends the program at once; the
             backup says a hand-back began, and the next start finishes it.
  display    (bed.sh nm --polkit desktop) the program's X server ends (a
             logout, a restart of the display manager): the program hands
             the DNS back before it ends with status 1, judged by who
             answers a lookup, and the next start finds nothing left on
             the relays; a hand-back that hangs does not hold the end past
             its limit, and the next start finishes it.
  wayland    (bed.sh nm --polkit desktop) the program on a Wayland
             compositor (a headless weston) that ends: the toolkit logs
             that its display is gone and ends the process at once; the
             program hands the DNS back before that, judged by who answers
             a lookup.
  xwayland   (bed.sh nm --polkit desktop) the same with the program on the
             compositor's X server (GDK_BACKEND=x11): the compositor's
             window manager destroys the windows first, and the toolkit
             ends the process at its next X error.
  shutdown   (bed.sh nm --polkit desktop) logind, a stand-in on the bed's
             system bus, announces a shutdown: the program, which holds a
             delay lock on it, quits in order (exit code 0, the DNS handed
             back) and lets the lock go only as it ends.
  gnome_session  (bed.sh nm --polkit desktop) GNOME's session manager, a
             stand-in on a session bus of the test's own, takes the
             program's registration (with the start's DESKTOP_AUTOSTART_ID);
             a question whether the session may end, then called off,
             leaves it running and connected; the session's end ends it in
             order (exit code 0), and its answer to the end comes only once
             the network's server answers lookups again.
  x_session  (bed.sh nm --polkit desktop) the same with a session manager
             that speaks the X session manager's protocol (a stand-in named
             by SESSION_MANAGER, given as --x-session-standin): a request to
             save is answered at once, a shutdown called off leaves the
             program running, and at Die it quits in order and closes the
             connection only once the DNS is handed back; a session manager
             that is not there is logged once, and the program runs on.
  x_session_peers  (bed.sh nm --polkit desktop) session managers of that
             protocol the program must not follow: one that runs as another
             account (uid 65534) on the name in SESSION_MANAGER is refused
             before the program registers, which is logged, and its Die
             reaches nothing; one of the user's own that stops in the middle
             of a message holds neither the program's pages nor its end: it
             still answers, and SIGTERM still ends it with the DNS handed
             back before the connection ends.
  umask      (bed.sh plain --polkit password) the program under the umask
             of the user's session (pkexec passes it on to the rewrite of
             /etc/resolv.conf): connected, the file is 0644; after a
             disconnect and after quitting it has the mode, owner and group
             it had at the start, and the desktop user resolves names.
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
from road_test import (RELAY_ANSWERS, Program, Service, User, connect, disconnect, expect,  # noqa: E402
                       off_relays, on_relays, road_arguments, settle, sign_in, view)
from checks import check, tally, wait_for  # noqa: E402
from program_lines import ProgramLines  # noqa: E402

RESOLV_CONF = "/etc/resolv.conf"


def ready_and_connected(program, service, name):
    """The program answers, signed in, on the relays; False when it never answered."""
    if not program.ready():
        return False
    if not view(program).get("logged_in"):
        sign_in(program, name + ": sign in")
    connect(program, service, name + ": connect")
    on_relays(name + ": connected")
    settle()
    return True


def temp_files(user):
    """What a write through a temporary file and a rename leaves when cut short."""
    return sorted(f for f in os.listdir(user.config) if f.startswith("."))


# ---------------------------------------------------------------- signals

# name, first signal, second signal, milliseconds between them
SIGNAL_PAIRS = [
    ("a session's end: TERM and HUP at once", signal.SIGTERM, signal.SIGHUP, 0),
    ("TERM, then HUP 20 ms later", signal.SIGTERM, signal.SIGHUP, 20),
    ("HUP, then TERM at once", signal.SIGHUP, signal.SIGTERM, 0),
    ("TERM twice", signal.SIGTERM, signal.SIGTERM, 0),
    # The second Ctrl-C comes before the hand-back began: the exit goes on.
    # Should it come after (a busy machine), it ends the program at once
    # and the next start must finish the hand-back.
    ("Ctrl-C twice at once", signal.SIGINT, signal.SIGINT, 0),
    ("Ctrl-C, then TERM 20 ms later", signal.SIGINT, signal.SIGTERM, 20),
]


def handed_back(user, name):
    """After the program's end: the network's server answers and no backup
    file is left."""
    off_relays(name + ", after the end")
    check(not os.path.exists(user.backup), name + ": no backup file")


def scenario_signals(args, work):
    service = Service(args, work)
    user = User(args)
    try:
        for name, first, second, gap in SIGNAL_PAIRS:
            print("--- signals: " + name, flush=True)
            ended_by_pair(user, service, name, first, second, gap)
            settle()
    finally:
        service.stop()


def ended_by_pair(user, service, name, first, second, gap):
    program = Program(user)
    try:
        if not ready_and_connected(program, service, name):
            return
        auto = not user.settings().get("auto_replace_ip", False)
        expect(program.call("set_auto_replace", {"enabled": auto}), None, name + ": a setting changed")
        pid = program.pid()
        mark = program.mark()
        os.kill(pid, first)
        time.sleep(gap / 1000)
        os.kill(pid, second)
        code = program.exit_code(90)
        # Two kills sent "at once" are two system calls: on a busy machine
        # the second Ctrl-C can reach the program only after its hand-back
        # began, and then it ends the program at once by design.
        cut_short = second == signal.SIGINT and code == 128 + signal.SIGINT
        check(code == 0 or cut_short, "%s: the program ends with exit code 0, or 130 for a Ctrl-C during the hand-back "
              "(got %s)" % (name, code))
        said = program.log_since(mark)
        # Sent to the process, the two may be taken by two threads in
        # either order: the log names whichever came first to the program.
        took = any("signal %s received: ending the program" % s.name in said for s in (first, second))
        check(took and "quitting" in said, "%s: the exit is logged: %s" % (name, said))
        if not cut_short:
            handed = program.log_since(mark, target="desktop_lib::dns")
            check(any(m.startswith("dns disable: ") for m in handed),
                  "%s: the DNS is handed back: %s" % (name, handed))
    finally:
        program.stop()
    if cut_short:
        print("%s: the second Ctrl-C came during the hand-back" % name, flush=True)
        hand_back_began(user, name)
        next_start_finishes_hand_back(user, name)
    handed_back(user, name)
    check(user.settings().get("auto_replace_ip") == auto, name + ": the changed setting is in settings.json")
    left = temp_files(user)
    check(not left, "%s: no temporary file left: %s" % (name, left))


# ---------------------------------------------------------------- interrupt


def held_hand_back(user):
    """An nmcli for the program whose hand-back's first change
    (ignore-auto-dns back to no) waits until the test lets it go, and then
    changes nothing: the program has gone.  The program's extra environment,
    the file that says the change is held, the file that lets it go."""
    wrappers = os.path.join(user.home, "held-bin")
    held = os.path.join(user.home, "hand-back-held")
    release = os.path.join(user.home, "hand-back-released")
    for path in (held, release):
        if os.path.exists(path):
            os.unlink(path)
    os.makedirs(wrappers, exist_ok=True)
    with open(os.path.join(wrappers, "nmcli"), "w") as f:
        f.write("#!/bin/sh\n"
                "case \"$*\" in \"connection modify \"*\" ipv4.ignore-auto-dns no\"*) ;; "
                "*) exec /usr/bin/nmcli \"$@\" ;; esac\n"
                ": > '%s'\nn=0\nwhile [ ! -e '%s' ] && [ $n -lt 900 ]; do sleep 0.1; n=$((n+1)); done\n"
                "exit 1\n" % (held, release))
    os.chmod(os.path.join(wrappers, "nmcli"), 0o755)
    for path in (wrappers, os.path.join(wrappers, "nmcli")):
        os.chown(path, user.uid, user.gid)
    return ["PATH=%s:/usr/local/bin:/usr/bin:/bin" % wrappers], held, release


def scenario_interrupt(args, work):
    service = Service(args, work)
    user = User(args)
    name = "Ctrl-C during the hand-back"
    print("--- " + name, flush=True)
    env, held, release = held_hand_back(user)
    program = Program(user, env)
    try:
        if not ready_and_connected(program, service, name):
            return
        pid = program.pid()
        mark = program.mark()
        os.kill(pid, signal.SIGINT)
        check(wait_for(lambda: os.path.exists(held), 60), name + ": the hand-back reaches nmcli")
        os.kill(pid, signal.SIGINT)
        code = program.exit_code(30)
        check(code == 128 + signal.SIGINT, "%s: the second Ctrl-C ends the program at once (status %s)" % (name, code))
        said = program.log_since(mark)
        check("quitting" in said, "%s: the exit had begun: %s" % (name, said))
    finally:
        with open(release, "w"):
            pass
        program.stop()
    hand_back_began(user, name)
    on_relays(name + ": cut short")
    settle()
    try:
        next_start_finishes_hand_back(user, name)
    finally:
        service.stop()


def hand_back_began(user, name):
    saved = open(user.backup).read() if os.path.exists(user.backup) else ""
    check('"handing_back":true' in saved, name + ": the backup says its hand-back began: %s" % saved)


def next_start_finishes_hand_back(user, name):
    program = Program(user)
    try:
        program.ready()
        check(wait_for(lambda: "startup: the last run ended while handing the DNS back, finishing that" in
                       program.records(level="WARN"), 60), name + ": the next start finishes the hand-back")
        off_relays(name + ": the next start")
        check(wait_for(lambda: not os.path.exists(user.backup), 30), name + ": the backup is gone")
        settle()
        check(program.quit() == 0, name + ": quit")
    finally:
        program.stop()


# ---------------------------------------------------------------- display


def display_server(program):
    """The X server of the program's session: the Xvfb that its xserver.py started."""
    pid = program.pid()
    if pid is None:
        return None
    with open("/proc/%d/stat" % pid) as f:
        parent = int(f.read().rsplit(")", 1)[1].split()[1])
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        command, rest = stat.split("(", 1)[1].rsplit(")", 1)
        if command == "Xvfb" and int(rest.split()[1]) == parent:
            return int(entry)
    return None


def end_display(program, name):
    """Ends the program's X server as a display manager does (SIGTERM)."""
    server = display_server(program)
    if not check(server is not None, name + ": the program's X server is found"):
        return False
    os.kill(server, signal.SIGTERM)
    return True


def ended_with_the_display(program, mark, name, limit):
    """The program ended with status 1 after the display's end, through
    the whole exit: logged, the exit work run, the DNS handed back."""
    code = program.exit_code(limit)
    check(code == 1, "%s: the program ends with status 1 (got %s)" % (name, code))
    said = program.log_since(mark, level="WARN")
    check("display: the connection to the display ended: ending the program" in said,
          "%s: the end is logged: %s" % (name, said))
    check("quitting" in program.log_since(mark), "%s: the exit work runs" % name)
    handed = program.log_since(mark, target="desktop_lib::dns")
    check(any(m.startswith("dns disable: ") for m in handed), "%s: the DNS is handed back: %s" % (name, handed))


def scenario_display(args, work):
    service = Service(args, work)
    user = User(args)
    try:
        name = "the display ends"
        print("--- " + name, flush=True)
        program = Program(user)
        try:
            if not ready_and_connected(program, service, name):
                return
            mark = program.mark()
            if not end_display(program, name):
                return
            ended_with_the_display(program, mark, name, 90)
        finally:
            program.stop()
        handed_back(user, name)
        settle()
        program = Program(user)
        try:
            program.ready()
            facts = wait_for(lambda: [m for m in program.records() if m.startswith("startup: signed_in=")], 60)
            check(bool(facts) and "dns_on_relays=false backup_on_disk=false" in facts[0],
                  "%s: the next start finds nothing left on the relays: %s" % (name, facts))
            left = [m for m in program.records() + program.records(level="WARN") if "left on the relays" in m]
            check(not left, "%s: the next start switches nothing off: %s" % (name, left))
            off_relays(name + ": the next start")
            check(program.quit() == 0, name + ": quit")
        finally:
            program.stop()
        settle()

        name = "the display ends while the hand-back hangs"
        print("--- " + name, flush=True)
        env, held, release = held_hand_back(user)
        # Shorter than nmcli's own limit of one command, so that the exit's
        # bound is what ends the wait (the program's own is 75 s).
        program = Program(user, env, app_args=["--exit-limit", "20"])
        try:
            if not ready_and_connected(program, service, name):
                return
            mark = program.mark()
            if not end_display(program, name):
                return
            check(wait_for(lambda: os.path.exists(held), 60), name + ": the hand-back reaches nmcli")
            # The rest is room for a loaded machine.
            code = program.exit_code(60)
            check(code == 1, "%s: the program ends with status 1 while the hand-back still hangs (got %s)" % (
                name, code))
            said = program.log_since(mark, level="ERROR")
            check(any(m.startswith("the exit work did not end within 20 s") for m in said),
                  "%s: the limit is logged: %s" % (name, said))
        finally:
            with open(release, "w"):
                pass
            program.stop()
        hand_back_began(user, name)
        on_relays(name + ": cut short")
        settle()
        next_start_finishes_hand_back(user, name)
    finally:
        service.stop()


# ---------------------------------------------------------------- compositor


def scenario_compositor(args, work, xwayland):
    service = Service(args, work)
    user = User(args)
    try:
        # Under Xwayland the toolkit meets either an X error (a request on
        # a window the compositor's window manager destroyed) or the end of
        # the connection first, as the race goes: three rounds.
        for round_ in range(3 if xwayland else 1):
            name = "the compositor ends under Xwayland (round %d)" % (round_ + 1) if xwayland else \
                "the Wayland compositor ends"
            print("--- " + name, flush=True)
            compositor_ends(user, service, name, xwayland)
            settle()
    finally:
        service.stop()


def compositor_ends(user, service, name, xwayland):
    from wayland_session import WaylandSession
    session = WaylandSession(os.path.join("/run", "kavro-wayland"), xwayland=xwayland, user=(user.uid, user.gid))
    try:
        env = session.start()
        backend = "x11" if xwayland else "wayland"
        program = Program(user, ["%s=%s" % item for item in sorted(env.items())] + ["GDK_BACKEND=" + backend],
                          display=[])
        try:
            if not ready_and_connected(program, service, name):
                return
            # A window on the screen that keeps drawing, as the pages do
            # while a switch runs: the toolkit's requests go on to the end.
            program.send("show main")
            program.send("eval main (function step(){document.body.style.opacity = 0.5 + Math.random() / 2;"
                         " requestAnimationFrame(step);})()")
            mark = program.mark()
            session.end()
            ended_with_the_display(program, mark, name, 120)
            toolkit = [l for l in program.lines[mark:] if "Gdk-" in l and ("display" in l or "compositor" in l)]
            print("%s: the toolkit said: %s" % (name, toolkit or "nothing (the connection's end came first)"),
                  flush=True)
        finally:
            program.stop()
        handed_back(user, name)
    finally:
        session.stop()


# ---------------------------------------------------------------- shutdown

LOCK = "inhibit shutdown|KAVRO|Hands the DNS back to the network before the machine shuts down|delay"


def scenario_shutdown(args, work):
    service = Service(args, work)
    user = User(args)
    logind = ProgramLines(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "logind_standin.py")], stdin=True)
    name = "the machine shuts down"
    print("--- " + name, flush=True)
    try:
        if not check(logind.wait_line(lambda l: l == "ready", 30) is not None, "the stand-in logind runs"):
            return
        program = Program(user)
        try:
            if not ready_and_connected(program, service, name):
                return
            # NetworkManager takes a lock of its own (on sleep).
            locks = wait_for(lambda: [l for l in logind.lines if "|KAVRO|" in l], 30)
            check(locks == [LOCK], "%s: the program holds one delay lock on shutdown: %s" % (name, locks))
            # A setting changed just before, its write held up by a slow
            # disk until the test lets it go: the few seconds logind gives
            # go to the DNS first.
            release = os.path.join(user.home, "write-released")
            expect(program.call("slow_disk", {"ms": 0, "until": release}), None, name + ": the next write waits")
            expect(program.call("set_auto_replace", {"enabled": False}), None, name + ": a setting changed")
            mark = program.mark()
            logind.send("shutdown")
            off_relays(name + ", while a settings write is still held up")
            check("released KAVRO" not in logind.lines, "%s: the lock is held while the write waits" % name)
            open(release, "w").close()
            released = logind.wait_line(lambda l: l == "released KAVRO", 90)
            check(released is not None, "%s: the lock is let go" % name)
            code = program.exit_code(30)
            check(code == 0, "%s: the program ends with exit code 0 (got %s)" % (name, code))
            said = program.log_since(mark)
            check("session: the machine is about to shut down or restart: ending the program" in said and
                  "quitting" in said, "%s: the exit is logged: %s" % (name, said))
            handed = program.log_since(mark, target="desktop_lib::dns")
            check(any(m.startswith("dns disable: ") for m in handed), "%s: the DNS is handed back: %s" % (
                name, handed))
        finally:
            program.stop()
        handed_back(user, name)
    finally:
        logind.stop()
        service.stop()


# ---------------------------------------------------------------- the desktop's session manager

STARTUP_ID = "kavro-test-autostart-1"
APP_ID = "app.kavro.desktop"


def user_lookup():
    """A lookup of the test name as the desktop user: what the stand-ins run
    as the program leaves the session."""
    return [os.environ["BED_AS_USER"], "getent", "hosts", os.environ["BED_WHOAMI"]]


def still_runs(program, name):
    """The program answers through its pages and is still connected."""
    answered, _ = program.call("get_platform")
    check(answered == "ok", "%s: the program still answers (%s)" % (name, answered))
    on_relays(name)


def session_ends_in_order(program, mark, name, ending_line):
    """The program ended with exit code 0 after the whole exit."""
    code = program.exit_code(60)
    check(code == 0, "%s: the program ends with exit code 0 (got %s)" % (name, code))
    said = program.log_since(mark)
    check(ending_line in said and "quitting" in said, "%s: the exit is logged: %s" % (name, said))
    handed = program.log_since(mark, target="desktop_lib::dns")
    check(any(m.startswith("dns disable: ") for m in handed), "%s: the DNS is handed back: %s" % (name, handed))


def scenario_gnome_session(args, work):
    service = Service(args, work)
    user = User(args)
    standin = user.copy_of(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome_session_standin.py"))
    network = os.environ["BED_WHOAMI_NETWORK"]
    bus = ProgramLines([os.environ["BED_AS_USER"], "dbus-daemon", "--session", "--nofork", "--print-address=1"])
    manager = None
    name = "the GNOME session ends"
    print("--- " + name, flush=True)
    try:
        address = bus.wait_line(lambda l: l.startswith("unix:"), 30)
        if not check(address is not None, "a session bus of the test's own runs"):
            return
        manager = ProgramLines([os.environ["BED_AS_USER"], "env", "DBUS_SESSION_BUS_ADDRESS=" + address,
                                "/usr/bin/python3", standin] + user_lookup()[1:],
                               stdin=True)
        if not check(manager.wait_line(lambda l: l == "ready", 30) is not None, "the stand-in session manager runs"):
            return
        program = Program(user, ["DESKTOP_AUTOSTART_ID=" + STARTUP_ID], bus=address)
        try:
            if not ready_and_connected(program, service, name):
                return
            # Other programs of the session may register too (the
            # accessibility bus's launcher does): every line names its client.
            registered = manager.wait_line(lambda l: l.startswith("register %s|" % APP_ID), 30)
            if not check(registered == "register %s|%s" % (APP_ID, STARTUP_ID),
                         "%s: the program registers with its start's id (%s)" % (name, registered)):
                return
            check(wait_for(lambda: any(m.startswith("session: registered with the desktop's session manager")
                                       for m in program.records()), 30), name + ": the registration is logged")

            ours = "response %s|" % APP_ID
            manager.send("query-cancel")
            answer = manager.wait_line(lambda l: l.startswith(ours), 30)
            check(answer == ours + "query|true|", "%s: the question is answered yes (%s)" % (name, answer))
            still_runs(program, name + ": the end called off")

            mark = program.mark()
            manager.send("end")
            answers = [manager.wait_line(lambda l: l.startswith(ours), 90) for _ in range(2)]
            check(answers == [ours + "query|true|", ours + "end|true|"],
                  "%s: the question and the end are answered yes: %s" % (name, answers))
            looked_up = manager.wait_line(lambda l: l.startswith("lookup %s " % APP_ID), 30)
            check(looked_up == "lookup %s %s" % (APP_ID, network), "%s: the session goes on only once the network's server "
                  "answers again (%s)" % (name, looked_up))
            session_ends_in_order(program, mark, name,
                                  "session: the desktop session is ending: ending the program")
            check(manager.wait_line(lambda l: l == "unregister " + APP_ID, 30) is not None,
                  name + ": the program leaves the session manager")
        finally:
            program.stop()
        handed_back(user, name)
    finally:
        if manager:
            manager.stop()
        bus.stop()
        service.stop()


NO_SESSION_MANAGER = "local/nowhere:@/tmp/.ICE-unix/kavro-none,unix/nowhere:/tmp/.ICE-unix/kavro-none"


def scenario_x_session(args, work):
    service = Service(args, work)
    user = User(args)
    network = os.environ["BED_WHOAMI_NETWORK"]
    manager = None
    try:
        name = "no X session manager answers"
        print("--- " + name, flush=True)
        program = Program(user, ["SESSION_MANAGER=" + NO_SESSION_MANAGER])
        try:
            if program.ready():
                said = wait_for(lambda: [m for m in program.records()
                                         if m.startswith("session: the X session manager did not take the program")],
                                60)
                check(len(said or []) == 1, "%s: logged once: %s" % (name, said))
                answered, _ = program.call("get_platform")
                check(answered == "ok", "%s: the program runs on (%s)" % (name, answered))
                check(program.quit() == 0, name + ": quit")
        finally:
            program.stop()
        settle()

        name = "the X session ends"
        print("--- " + name, flush=True)
        manager = ProgramLines([args.x_session_standin] + user_lookup(), stdin=True)
        ready = manager.wait_line(lambda l: l.startswith("ready "), 30)
        if not check(ready is not None, "the stand-in X session manager runs"):
            return
        program = Program(user, ["SESSION_MANAGER=" + ready.split(" ", 1)[1]])
        try:
            if not ready_and_connected(program, service, name):
                return
            registered = manager.wait_line(lambda l: l.startswith("register "), 30)
            if not check(registered == "register -",
                         "%s: the program registers as a new client (%s)" % (name, registered)):
                return
            saved = manager.wait_line(lambda l: l.startswith("save-yourself-done "), 30)
            check(saved == "save-yourself-done 1", "%s: a request to save is answered (%s)" % (name, saved))
            check(wait_for(lambda: any(m.startswith("session: registered with the X session manager")
                                       for m in program.records()), 30), name + ": the registration is logged")

            manager.send("cancel")
            saved = manager.wait_line(lambda l: l.startswith("save-yourself-done "), 30)
            check(saved == "save-yourself-done 1", "%s: the save for the end is answered (%s)" % (name, saved))
            still_runs(program, name + ": the end called off")

            mark = program.mark()
            manager.send("end")
            saved = manager.wait_line(lambda l: l.startswith("save-yourself-done "), 30)
            check(saved == "save-yourself-done 1", "%s: the save for the end is answered (%s)" % (name, saved))
            left = manager.wait_line(lambda l: l in ("closed", "gone"), 90)
            check(left == "closed", "%s: the program closes its connection (%s)" % (name, left))
            looked_up = manager.wait_line(lambda l: l.startswith("lookup "), 30)
            check(looked_up == "lookup " + network, "%s: the program leaves the session only once the network's "
                  "server answers again (%s)" % (name, looked_up))
            session_ends_in_order(program, mark, name, "session: the X session is ending: ending the program")
        finally:
            program.stop()
        handed_back(user, name)
    finally:
        if manager:
            manager.stop()
        service.stop()


def x_session_standin(args, user, uid):
    """The stand-in X session manager as the account uid, run from a copy in
    a folder of root's that every account may enter (the checkout may lie
    in a folder only root enters); lookups of the test name as that
    account."""
    place = os.path.join(os.path.dirname(user.home), "x-session-standin")
    os.makedirs(place, exist_ok=True)
    os.chmod(place, 0o755)
    program = os.path.join(place, os.path.basename(args.x_session_standin))
    if not os.path.exists(program):
        shutil.copy(args.x_session_standin, program)
        os.chmod(program, 0o755)
    as_account = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % pwd.getpwuid(uid).pw_gid, "--clear-groups",
                  "env", "-i", "PATH=/usr/bin:/bin", "HOME=/", "LANG=C.UTF-8"]
    manager = ProgramLines(as_account + [program, "getent", "hosts", os.environ["BED_WHOAMI"]], stdin=True)
    ready = manager.wait_line(lambda l: l.startswith("ready "), 30)
    check(ready is not None, "the stand-in X session manager runs as uid %d" % uid)
    return manager, ready.split(" ", 1)[1] if ready else None


OTHER_ACCOUNT = 65534


def scenario_x_session_peers(args, work):
    service = Service(args, work)
    user = User(args)
    network = os.environ["BED_WHOAMI_NETWORK"]
    manager = None
    try:
        name = "an X session manager of another account"
        print("--- " + name, flush=True)
        manager, ids = x_session_standin(args, user, OTHER_ACCOUNT)
        if ids is None:
            return
        program = Program(user, ["SESSION_MANAGER=" + ids])
        try:
            if not ready_and_connected(program, service, name):
                return
            told = wait_for(lambda: [m for m in program.records(level="WARN") if m.startswith("session: the X ")] +
                            [m for m in program.records() if m.startswith("session: registered with the X ")], 60)
            refused = "session: the X session manager named by SESSION_MANAGER is not taken: it runs as another " \
                "account ("
            check(len(told) == 1 and told[0].startswith(refused) and "uid %d); going on without" % OTHER_ACCOUNT
                  in told[0], "%s: refused before registering, and logged: %s" % (name, told))
            manager.send("end")
            asked = manager.wait_line(lambda l: l.startswith("asked "), 30)
            registered = [l for l in manager.lines if l.startswith("register ")]
            check(asked == "asked 0" and not registered, "%s: the program never registered (%s, %s)" % (
                name, asked, registered))
            still_runs(program, name + ": its end asked")
            check(program.quit() == 0, name + ": quit")
        finally:
            program.stop()
            manager.stop()
            manager = None
        off_relays(name + ", after the end")
        settle()

        name = "an X session manager that stops mid-message"
        print("--- " + name, flush=True)
        manager, ids = x_session_standin(args, user, user.uid)
        if ids is None:
            return
        program = Program(user, ["SESSION_MANAGER=" + ids])
        try:
            if not ready_and_connected(program, service, name):
                return
            registered = manager.wait_line(lambda l: l.startswith("register "), 30)
            saved = manager.wait_line(lambda l: l.startswith("save-yourself-done "), 30)
            check(registered == "register -" and saved == "save-yourself-done 1",
                  "%s: the user's own session manager takes the program (%s, %s)" % (name, registered, saved))
            manager.send("stall")
            stalled = manager.wait_line(lambda l: l.startswith("stalled "), 30)
            if not check(stalled == "stalled 1", "%s: the session manager stops mid-message (%s)" % (name, stalled)):
                return
            still_runs(program, name + ": stopped")
            mark = program.mark()
            pid = program.pid()
            if not check(pid is not None, name + ": the program's process is found"):
                return
            os.kill(pid, signal.SIGTERM)
            session_ends_in_order(program, mark, name, "signal SIGTERM received: ending the program")
            left = manager.wait_line(lambda l: l in ("closed", "gone"), 30)
            looked_up = manager.wait_line(lambda l: l.startswith("lookup "), 30)
            check(left == "gone" and looked_up == "lookup " + network,
                  "%s: the connection ends with the program, once the network's server answers again (%s, %s)" % (
                      name, left, looked_up))
        finally:
            program.stop()
        handed_back(user, name)
    finally:
        if manager:
            manager.stop()
        service.stop()


# ---------------------------------------------------------------- umask

# The session's umask; /etc/resolv.conf's mode at the start, and whether
# its group is the desktop user's (who then reads it through the group
# alone) rather than root's.
UMASK_ROWS = [
    ("077", 0o644, False),
    ("022", 0o644, False),
    ("022", 0o640, True),
    ("077", 0o640, True),
]


def user_whoami():
    """Who answers a lookup made by the desktop user (glibc reads resolv.conf as that user)."""
    done = subprocess.run([os.environ["BED_AS_USER"], "getent", "hosts", os.environ["BED_WHOAMI"]],
                          capture_output=True, text=True)
    return done.stdout.split()[0] if done.stdout.split() else None


def file_owner_mode():
    st = os.stat(RESOLV_CONF)
    return (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777))


def scenario_umask(args, work):
    service = Service(args, work)
    user = User(args)
    try:
        for umask, mode, user_group in UMASK_ROWS:
            name = "umask %s, resolv.conf %s of group %s" % (umask, oct(mode), "user" if user_group else "root")
            print("--- " + name, flush=True)
            os.chown(RESOLV_CONF, 0, user.gid if user_group else 0)
            os.chmod(RESOLV_CONF, mode)
            under_umask(user, service, name, umask)
    finally:
        service.stop()


def under_umask(user, service, name, umask):
    start = file_owner_mode()
    network = os.environ["BED_WHOAMI_NETWORK"]

    def as_at_start(what):
        check(file_owner_mode() == start, "%s, %s: resolv.conf's owner, group and mode are as at the start: %s "
              "(got %s)" % (name, what, start, file_owner_mode()))
        got = user_whoami()
        check(got == network, "%s, %s: the desktop user's lookup is answered by %s (got %s)" % (
            name, what, network, got))

    def connected(what):
        check(file_owner_mode() == (0, 0, "0o644"), "%s, %s: resolv.conf is root's, 0644 (got %s)" % (
            name, what, file_owner_mode()))
        got = user_whoami()
        check(got in RELAY_ANSWERS, "%s, %s: the desktop user's lookup reaches a relay (got %s)" % (name, what, got))

    program = Program(user, umask=umask)
    try:
        if not ready_and_connected(program, service, name):
            return
        connected("connected")
        disconnect(program, name + ": disconnect")
        off_relays(name + ": disconnected")
        as_at_start("disconnected")

        connect(program, service, name + ": connect again")
        on_relays(name + ": connected again")
        connected("connected again")
        mark = program.mark()
        check(program.quit() == 0, name + ": quit ends the program with exit code 0")
        handed = program.log_since(mark, target="desktop_lib::dns")
        check(any(m.startswith("dns disable: ") for m in handed), "%s: quitting hands the DNS back: %s" % (
            name, handed))
    finally:
        program.stop()
    off_relays(name + ": quit")
    as_at_start("quit")


SCENARIOS = {"signals": scenario_signals, "interrupt": scenario_interrupt, "display": scenario_display,
             "wayland": lambda args, work: scenario_compositor(args, work, False),
             "xwayland": lambda args, work: scenario_compositor(args, work, True),
             "shutdown": scenario_shutdown, "umask": scenario_umask, "gnome_session": scenario_gnome_session,
             "x_session": scenario_x_session, "x_session_peers": scenario_x_session_peers}


def take_option(option):
    """The value of OPTION, taken off the command line (None without it)."""
    if option not in sys.argv[:-1]:
        return None
    at = sys.argv.index(option)
    value = sys.argv[at + 1]
    del sys.argv[at:at + 2]
    return value


def main():
    x_session_standin = take_option("--x-session-standin")
    args, work = road_arguments("scenario", sorted(SCENARIOS))
    args.x_session_standin = x_session_standin
    SCENARIOS[args.scenario](args, work)
    return tally()


if __name__ == "__main__":
    sys.exit(main())
