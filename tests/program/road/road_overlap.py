#!/usr/bin/python3
"""A disconnect made while a connect waits on the service, in the system
test bed (bed.sh nm --polkit desktop), run as root by the bed:

  road_overlap.py --app PATH --service PATH --pki DIR --port N --ip-watch-wait S ROW

The service holds its answer to the connect's address check for a while; a
disconnect sent meanwhile (from another window, or the tray menu) answers
at once.  Once the service answers, the connect must give way to it: it
fails with its own sentence and switches nothing, so lookups stay with the
network's server and no backup is left.  Each step is judged by who
answers a lookup through the system resolver.

  overlap   two rows: not connected before (the disconnect has nothing to
            hand back), and connected before (it hands the DNS back).
"""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road_test import (Program, Service, User, base_script, connect, ip_status, off_relays,  # noqa: E402
                       on_relays, road_arguments, settle, sign_in)
from checks import check, tally, wait_for  # noqa: E402

CALLED_OFF = ("Not connected: a disconnect or sign-out came while this connection's address was being checked, so "
              "the DNS was left as it is.")


def start_call(program, command, args):
    """Sends a command through the channel without waiting: its tag."""
    program.calls += 1
    tag = "overlap%d" % program.calls
    program.send("eval tray callAndReport(%s, %s, %s)" % (json.dumps(tag), json.dumps(command), json.dumps(args)))
    return tag


def report_of(program, tag):
    """The call's report among the lines so far (other waits may have
    taken it off the queue), or None."""
    for line in list(program.lines):
        if line.startswith("REPORT "):
            report = json.loads(line[7:])
            if report.get("tag") == tag:
                return report
    return None


def answer_of(program, tag, timeout):
    report = wait_for(lambda: report_of(program, tag), timeout, 0.05)
    if not report:
        return ("none", None)
    return ("ok", report["value"]) if report["ok"] else ("error", report["error"])


def row(program, service, user, name, connected_before):
    if connected_before:
        connect(program, service, name + ": connect first")
        on_relays(name + ": connected first")
        settle()
    else:
        off_relays(name + ": at start")

    service.set(base_script(), **{"GET /api/dns/ips": [{"body": ip_status(), "hold": True}]})
    asked = len(service.requests())
    mark = program.mark()
    tag = start_call(program, "toggle_connection", {"enable": True})
    waiting = wait_for(lambda: "command toggle_connection enable=true" in program.log_since(mark) and any(
        r["method"] == "GET" and r["target"] == "/api/dns/ips" for r in service.requests()[asked:]), 20, 0.05)
    check(bool(waiting), name + ": the connect waits on the service")

    off = program.call("toggle_connection", {"enable": False})
    check(off[0] == "ok" and off[1].get("connected") is False, "%s: the disconnect answers at once (got %s)" % (
        name, off))
    check(report_of(program, tag) is None, name + ": the connect is still waiting")
    off_relays(name + ": after the disconnect")

    # The held check answers once the script changes.
    service.set(base_script())
    got = answer_of(program, tag, 60)
    check(got == ("error", CALLED_OFF), "%s: the connect gives way (got %s)" % (name, got))
    check(any(m.startswith("connect: turned off while ") for m in program.log_since(mark)),
          name + ": the log says the connect gave way")
    check(not any(m.startswith("dns enable: ") for m in program.log_since(mark, target="desktop_lib::dns")),
          name + ": nothing switched after the disconnect")
    off_relays(name + ": after the connect's answer")
    check(not os.path.exists(user.backup), name + ": no backup file")
    state = program.call("get_app_state")
    check(state[0] == "ok" and state[1].get("connected") is False, name + ": the view says not connected")
    service.set(base_script())
    settle()


def main():
    args, work = road_arguments("scenario", ["overlap"])
    service = Service(args, work)
    user = User(args)
    program = Program(user)
    try:
        if program.ready():
            sign_in(program)
            row(program, service, user, "not connected before", False)
            row(program, service, user, "connected before", True)
            check(program.quit() == 0, "quit")
    finally:
        program.stop()
        service.stop()
    return tally()


if __name__ == "__main__":
    sys.exit(main())
