#!/usr/bin/python3
"""The road of road_test.py in each way a machine may manage its DNS, run
as root by the bed (bed.sh MODE ...):

  road_modes.py --app PATH --service PATH --pki DIR --port N --ip-watch-wait S ROW

A row (ROWS) names the bed's mode and what the desktop user may do there,
and tells what the resolver looks like on the relays.  Each row runs the
program as the desktop user through sign-in, connect, disconnect, connect
and sign-out, connect and quit, and checks after every step that lookups
reach the expected server and that the resolver is exactly as the network
had it once the DNS is handed back.  Where changing the DNS needs an
administrator's password, the prompt is also refused at a disconnect, at a
sign-out and at quitting: the program says so, the DNS stays on the working
relays, and the backup is kept until a later hand-back (a disconnect, the
next start) finishes the job.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road_test import (NM_HANDED_BACK, NM_REPLACED, RELAY_ANSWERS, Program, Service, User, connect,  # noqa: E402
                       disconnect, expect, hand_back_logged, road_arguments, settle, sign_in, view, whoami)
from checks import check, tally, wait_for  # noqa: E402

MARK = "# Written by KAVRO while it is connected; the original is /etc/resolv.conf.kavro"
SAVED_COPY = "/etc/resolv.conf.kavro"
SAME = object()  # the reading at start, before the program ran


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else "failed (exit %d)" % done.returncode


def file_state(path):
    """A file as the resolver meets it: a link's target, a file's text, or None."""
    if os.path.islink(path):
        return "-> " + os.readlink(path)
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def link_servers():
    return run("resolvectl", "dns", "--", os.environ["BED_DEV"]).split("):", 1)[-1].strip()


# What each part of a machine's resolver reads as.
READERS = {
    "profile": lambda: run("nmcli", "-g", "ipv4.dns,ipv4.ignore-auto-dns,ipv6.ignore-auto-dns",
                           "connection", "show", os.environ["BED_NM_UUID"]).replace("\n", "|"),
    "link": link_servers,
    "link domains": lambda: run("resolvectl", "domain", "--", os.environ["BED_DEV"]).split("):", 1)[-1].strip(),
    "resolv.conf": lambda: file_state("/etc/resolv.conf"),
    "saved copy": lambda: file_state(SAVED_COPY),
}

RELAYS = os.environ["BED_RELAYS"].split(",")
NM_PROFILE = {
    "backup": (os.environ["BED_NM_UUID"], []),
    "read": ["profile", "link", "resolv.conf", "saved copy"],
    "on": {"profile": ",".join(RELAYS) + "|yes|yes", "link": " ".join(RELAYS), "resolv.conf": SAME},
    # The way, what the switch replaced and what its hand-back wrote, as
    # the log says them.
    "logged": ("networkmanager", NM_REPLACED % os.environ["BED_NM_UUID"], NM_HANDED_BACK),
}

# One row per ctest entry: the bed's mode and --polkit; the backup entry
# the switch keeps (interface, servers); the parts of the resolver read
# after each step and their readings on the relays (SAME, or absent: as at
# start; a function of the start's readings); and, where the desktop user
# meets a password prompt (--polkit password), what the user is told when
# it is refused at a hand-back (None: no prompt).
ROWS = {
    # NetworkManager hands the profile's servers to systemd-resolved; a
    # session of the netdev or sudo group changes profiles without a prompt.
    "both": dict(NM_PROFILE, mode="both", polkit="desktop", refused=None),
    # The same for a user outside those groups: NetworkManager asks.
    "both_prompt": dict(NM_PROFILE, mode="both", polkit="password",
                        refused="Administrator permission is needed to change the DNS settings of the network "
                                "connection."),
    # systemd-resolved alone: resolvectl asks for the password.
    "resolved": {
        "mode": "resolved", "polkit": "password",
        "backup": (os.environ["BED_DEV"], [os.environ["BED_NETWORK_DNS"]]),
        "read": ["link", "link domains", "resolv.conf", "saved copy"],
        "on": {"link": " ".join(RELAYS), "link domains": "~.", "resolv.conf": SAME},
        "logged": ("systemd-resolved", "the link's servers " + os.environ["BED_NETWORK_DNS"],
                   "reverted, then given " + os.environ["BED_NETWORK_DNS"]),
        "refused": "Administrator permission is needed to change the DNS settings of %s." % os.environ["BED_DEV"],
    },
    # Only /etc/resolv.conf: the rewrite runs through pkexec, whose prompt
    # asks for the password; the file first replaced is kept beside it.
    "plain": {
        "mode": "plain", "polkit": "password",
        "backup": ("/etc/resolv.conf", [os.environ["BED_NETWORK_DNS"]]),
        "read": ["resolv.conf", "saved copy"],
        "on": {"resolv.conf": lambda start: "%s\nsearch bed.test\noptions timeout:1 attempts:2\n%s" % (
                   MARK, "".join("nameserver %s\n" % r for r in RELAYS)),
               "saved copy": lambda start: start["resolv.conf"]},
        "logged": ("resolv.conf", "the servers of /etc/resolv.conf " + os.environ["BED_NETWORK_DNS"],
                   "the saved file moved back"),
        "refused": "Administrator permission is needed to change /etc/resolv.conf.",
    },
}


class Machine:
    """The resolver of the row's mode: its readings at start, and waits for
    the relays or the network's own servers."""

    def __init__(self, row, user):
        self.row = row
        self.user = user
        self.start = self.read()
        self.wanted_on = {}
        for name in row["read"]:
            want = row["on"].get(name, SAME)
            self.wanted_on[name] = self.start[name] if want is SAME else want(self.start) if callable(want) else want

    def read(self):
        return {name: READERS[name]() for name in self.row["read"]}

    def _reaches(self, answers, wanted, what):
        # NetworkManager and systemd-resolved apply a change a moment after
        # the program's call returns: wait (bounded) for it.
        state = wait_for(lambda: whoami() in answers and self.read() == wanted, 20, 0.2)
        got = self.read()
        diff = {k: (got[k], wanted[k]) for k in wanted if got[k] != wanted[k]}
        return check(bool(state), "%s: lookups answered by %s (got %s); the resolver differs in %s" % (
            what, " or ".join(answers), whoami(), diff or "nothing"))

    def on_relays(self, what):
        # Either relay: a resolver moves to the second when the first is
        # slow to answer (systemd-resolved then stays there).  Their order
        # is checked in the resolver's own settings.
        return self._reaches(RELAY_ANSWERS, self.wanted_on, what + ", on the relays")

    def handed_back(self, what):
        """The network's own servers, the resolver as at start, no backup file."""
        ok = self._reaches((os.environ["BED_WHOAMI_NETWORK"],), self.start, what + ", handed back")
        return check(not os.path.exists(self.user.backup), what + ": no backup file") and ok

    def backup_kept(self, what):
        """The backup file names the resolver and its servers, marked as being handed back."""
        try:
            with open(self.user.backup) as f:
                saved = json.load(f)
        except (OSError, ValueError) as error:
            return check(False, "%s: the backup file is kept (%s)" % (what, error))
        interface, servers = self.row["backup"]
        return check([(b.get("interface"), b.get("servers"), b.get("handing_back")) for b in saved] ==
                     [(interface, servers, True)], "%s: the backup file is kept: %s" % (what, saved))


def refuse_prompts(refused):
    path = os.environ["BED_POLKIT_REFUSE"]
    if refused:
        open(path, "w").close()
    elif os.path.exists(path):
        os.remove(path)


def run_row(row, args, work):
    service = Service(args, work)
    user = User(args)
    machine = Machine(row, user)
    program = Program(user)
    try:
        if not program.ready():
            return
        startup = "startup: signed_in=false interface=%s dns_on_relays=false backup_on_disk=false " % (
            os.environ["BED_DEV"])
        check(wait_for(lambda: any(m.startswith(startup) for m in program.records()), 30), "the start-up line")
        machine.handed_back("at start")

        sign_in(program)
        connected = connect(program, service)
        machine.on_relays("connected")
        check(os.path.exists(user.backup), "connected: the backup is on disk")
        check(view(program).get("connected") is True, "connected: the view says so")
        settle()
        disconnected = program.mark()
        disconnect(program)
        machine.handed_back("disconnected")
        way, replaced, wrote = row["logged"]
        hand_back_logged(program, connected, disconnected, way, row["backup"][0], replaced, wrote,
                         "the log of a hand-back")
        check(view(program).get("connected") is False, "disconnected: the view says so")
        settle()

        # Signing out while connected hands the DNS back first.
        connect(program, service, "connect before signing out")
        machine.on_relays("before signing out")
        settle()
        expect(program.call("logout_user"), {"dns_error": None, "success": True}, "sign out")
        machine.handed_back("signed out")
        check(not os.path.exists(user.session), "signed out: no session file")
        settle()

        if row["refused"]:
            # A refused prompt at a disconnect, and at a sign-out (which
            # signs out all the same): said, the relays kept, nothing lost.
            refusals = [
                ("a disconnect", lambda: program.call("toggle_connection", {"enable": False}),
                 ("error", row["refused"]), True),
                ("a sign-out", lambda: program.call("logout_user"),
                 ("ok", {"dns_error": row["refused"], "success": True}), False),
            ]
            for name, step, answer, signed_in in refusals:
                what = name + " refused"
                sign_in(program, "sign in before " + what)
                connect(program, service, "connect before " + what)
                machine.on_relays("before " + what)
                refuse_prompts(True)
                got = step()
                check(got == answer, "%s answers %s (got %s)" % (what, answer, got))
                machine.on_relays(what)
                machine.backup_kept(what)
                state = view(program)
                check((state.get("connected"), state.get("logged_in")) == (True, signed_in),
                      "%s: the view says connected, signed in %s (got %s, %s)" % (
                          what, signed_in, state.get("connected"), state.get("logged_in")))
                refuse_prompts(False)
                disconnect(program, what + ", then a disconnect")
                machine.handed_back(what + ", then a disconnect")
                settle()
                if signed_in:
                    expect(program.call("logout_user"), {"dns_error": None, "success": True}, what + ", sign out")

        # Quitting while connected hands the DNS back.
        sign_in(program, "sign in before quitting")
        connect(program, service, "connect before quitting")
        machine.on_relays("before quitting")
        settle()
        mark = program.mark()
        check(program.quit() == 0, "quit ends the program with exit code 0")
        check(any(m.startswith("dns disable: ") for m in program.log_since(mark, target="desktop_lib::dns")),
              "quitting hands the DNS back")
        machine.handed_back("quit")
        if row["refused"]:
            refused_at_quit(machine, user, service, row["refused"])
    finally:
        program.stop()
        service.stop()


def refused_at_quit(machine, user, service, refused):
    """A refused prompt while quitting: the program still ends, says why the
    DNS stayed, and the next start finishes the hand-back."""
    settle()
    program = Program(user)
    try:
        if not program.ready():
            return
        connect(program, service, "connect before a refused quit")
        machine.on_relays("before a refused quit")
        refuse_prompts(True)
        mark = program.mark()
        check(program.quit() == 0, "a refused quit still ends the program with exit code 0")
        failed = "dns disable failed: " + refused
        check(failed in program.log_since(mark, level="ERROR", target="desktop_lib::dns"),
              "a refused quit: the log says %r" % failed)
    finally:
        program.stop()
        refuse_prompts(False)
    machine.on_relays("the quit refused")
    machine.backup_kept("the quit refused")

    settle()
    program = Program(user)
    try:
        if not program.ready():
            return
        check(wait_for(lambda: "startup: the last run ended while handing the DNS back, finishing that" in
                       program.records(level="WARN"), 30), "the next start finishes the hand-back")
        machine.handed_back("the next start")
        check(wait_for(lambda: view(program).get("connected") is False, 20), "the next start: not connected")
        check(program.quit() == 0, "the next start: quit")
    finally:
        program.stop()


def main():
    args, work = road_arguments("row", sorted(ROWS))
    row = ROWS[args.row]
    print("--- road, row %s" % args.row, flush=True)
    if check((os.environ["BED_MODE"], os.environ["BED_POLKIT"]) == (row["mode"], row["polkit"]),
             "the bed is the row's: mode %s, --polkit %s" % (row["mode"], row["polkit"])):
        run_row(row, args, work)
    return tally()


if __name__ == "__main__":
    sys.exit(main())
