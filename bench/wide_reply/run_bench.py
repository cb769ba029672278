#!/usr/bin/python3
"""Replies of the service as large as its 4 MiB body limit allows, of every
shape: what each costs the running client in memory and in stalls of the
main window.  Run it in a network namespace of its own, with a private
session bus and a virtual X server, from a build folder that built
kavro_wide_reply_bench:

  tests/program/common/private_net.sh dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \\
    /usr/bin/python3 bench/wide_reply/run_bench.py --build build [--shapes NAME,...]

The fake service (kavro_fake_service, HTTPS on 127.0.0.1 with the build's
test authority) first answers as a small account does; the client starts
signed in (a session file in a fresh home), its main page loads, and after
--settle seconds the memory its process tree made is read every 100 ms
for --idle seconds, a time that holds one of the page's refreshes (once a
minute): the idle figures (median and peak).  Then, shape by shape
(--list names them), the service answers with that reply for --observe
seconds, again long enough for a refresh: the peak of the memory, and the
program's probe lines give the longest stall of the main loop and of the
main page (a timer in the page).  Then the small replies come back for
--recover seconds, and the memory of its last five seconds is what the
shape left held.  Goals, per shape: the peak at most 50 MiB over idle (its
median), at most 10 MiB held a minute later, no stall over 100 ms.  On a
loaded machine the idle part stalls too: compare the parts.  A second line
per shape gives the program's own figures without its web processes.

The memory made is the anonymous and shared memory of the processes, and
what of it is swapped out, each page shared among the processes that map
it (Pss_Anon, Pss_Shmem and SwapPss of /proc/PID/smaps_rollup).  Not the
private or the whole PSS: both count the pages of the libraries' code, and
a page of libwebkit2gtk is private while no other process maps it, so
they move by tens of megabytes whenever another WebKit program on the
machine starts or ends (the PSS, printed for reference, moves too).
"""
import argparse
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from run_bench import isolated, tree  # noqa: E402


PORT = 18447
BODY_LIMIT = 4 << 20
MEMORY_GOAL_MIB = 50.0
HELD_GOAL_MIB = 10.0
STALL_GOAL_MS = 100.0
EMAIL = "bench@example.com"


def ip_status(**extra):
    reply = {"client_ip": "203.0.113.7", "client_ip_status": {"is_owned_by_you": True}, "exit_hub": "h0",
             "exit_hub_can_switch": True, "max_allowed": 3,
             "exit_hubs": [{"id": "h0", "title": "Hub 0"}, {"id": "h1", "title": "Hub 1"}],
             "ips": [{"ip_address": "203.0.113.7", "label": "Desktop Client", "is_current": True}],
             "service_notices": []}
    reply.update(extra)
    return reply


def maximal_ip_status():
    """The widest reply under the body limit: 5,000 addresses, 5,000
    notices and as many exit hubs as the rest of the limit holds."""
    ips = [{"ip_address": "198.18.%d.%d" % (i // 250, i % 250), "label": "Device %d" % i} for i in range(5000)]
    notices = [{"kind": "route", "path": "h%d" % i, "message": "Notice %d" % i} for i in range(5000)]
    hub = lambda i: {"id": "h%d" % i, "title": "Hub %d" % i}  # noqa: E731
    base = len(json.dumps(ip_status(exit_hubs=[], ips=ips, service_notices=notices), separators=(",", ":")))
    room = BODY_LIMIT - base - 4096
    hubs, used = [], 0
    while True:
        size = len(json.dumps(hub(len(hubs)), separators=(",", ":"))) + 1
        if used + size > room:
            break
        hubs.append(hub(len(hubs)))
        used += size
    reply = ip_status(exit_hubs=hubs, ips=ips, service_notices=notices)
    body = json.dumps(reply, separators=(",", ":"))
    assert len(body) < BODY_LIMIT
    return reply, len(body), len(hubs)


def script(status, **replies):
    """The service's replies: the IP status `status`, and the others
    small unless given (by endpoint, a body)."""
    out = {
        "GET /api/dns/ips": [{"body": status}],
        # No e-mail: the label stays unknown, so every refresh asks.
        "GET /api/auth/me": [{"body": {"user": {}}}],
        "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 1024}}}],
        "GET /api/user/referral-stats": [{"body": {"rank": 1, "referral_link": "https://example.com/r/1"}}],
        "GET /api/client/version": [{"body": {}}],
        "POST /api/client/telemetry": [{"body": {}}],
    }
    for endpoint, body in replies.items():
        out[endpoint] = [{"body": body}]
    return out


def room(body_without):
    """How many bytes a body holds beyond `body_without`, with a margin."""
    return BODY_LIMIT - len(body_without) - 4096


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def deep_status():
    """Arrays 63 levels deep, each level as wide as its share allows."""
    base = compact(ip_status(junk=0))
    width = room(base) // 63 // 2
    inner = "0"
    for _ in range(63):
        inner = "[" + inner + ",1" * width + "]"
    return base[:-1] + ',"junk":' + inner + "}"


def empties_status():
    base = compact(ip_status(exit_hubs=[]))
    count = room(base) // 3
    return base.replace('"exit_hubs":[]', '"exit_hubs":[' + ",".join(["{}"] * count) + "]")


def members_status():
    base = compact(ip_status())
    members, used, i = [], 0, 0
    limit = room(base)
    while True:
        member = '"m%d":0' % i
        if used + len(member) + 1 > limit:
            break
        members.append(member)
        used += len(member) + 1
        i += 1
    return base[:-1] + "," + ",".join(members) + "}"


def long_text(base):
    return "x" * room(base)


def in_status(place):
    """A 4 MB string at `place` of the IP status (a function that puts the
    text into a status and returns it)."""
    def build():
        base = compact(place(ip_status(), ""))
        return compact(place(ip_status(), long_text(base)))
    return build


def hub_field(field):
    def place(status, text):
        status["exit_hubs"][0][field] = text
        return status
    return place


def quality_level(status, text):
    status["exit_hubs"][0]["quality"] = {"level": text}
    return status


def ip_field(field):
    def place(status, text):
        status["ips"][0][field] = text
        return status
    return place


def notice_field(field):
    def place(status, text):
        notice = {"kind": "route", "path": "h0", "standin": "h1", "message": "Slow route"}
        notice[field] = text
        status["service_notices"] = [notice]
        return status
    return place


def plan_field(field):
    def place(status, text):
        status["plan_info"] = {"plan_name": "Pro", "remaining_formatted": "3 days", field: text}
        return status
    return place


def top_field(field, **extra):
    def place(status, text):
        status.update(extra)
        status[field] = text
        return status
    return place


def other_endpoint(endpoint, place):
    """A 4 MB string in another reply the page's refresh reads."""
    def build():
        base = compact(place(""))
        return {endpoint: compact(place(long_text(base)))}
    return build


# name: (what, the IP status body, or a function giving the other replies)
SHAPES = {
    "wide-lists": "as many exit hubs as fit, 5,000 addresses and 5,000 notices",
    "deep": "arrays nested 63 levels deep",
    "empties": "an exit-hub list of empty objects",
    "members": "an object of as many members as fit",
}
STATUS_BUILDERS = {
    "wide-lists": lambda: compact(maximal_ip_status()[0]),
    "deep": deep_status,
    "empties": empties_status,
    "members": members_status,
}
TEXT_FIELDS = {
    "hub-id": hub_field("id"),
    "hub-title": hub_field("title"),
    "hub-subtitle": hub_field("subtitle"),
    "hub-note": hub_field("note"),
    "hub-level": quality_level,
    "ip-address": ip_field("ip_address"),
    "ip-label": ip_field("label"),
    "notice-message": notice_field("message"),
    "notice-path": notice_field("path"),
    "notice-standin": notice_field("standin"),
    "plan-name": plan_field("plan_name"),
    "plan-remaining": plan_field("remaining_formatted"),
    "client-ip": top_field("client_ip"),
    "current-hub": top_field("exit_hub"),
    "locked-notice": top_field("trial_expired_notice", ips_locked=True,
                               client_ip_status={"is_owned_by_you": False, "is_permanent": True}),
}
for name, place in TEXT_FIELDS.items():
    SHAPES[name] = "a 4 MB string as " + name.replace("-", " ")
    STATUS_BUILDERS[name] = in_status(place)
OTHER_BUILDERS = {
    "email": other_endpoint("GET /api/auth/me", lambda text: {"user": {"email": text}}),
    "referral-link": other_endpoint("GET /api/user/referral-stats",
                                    lambda text: {"rank": 1, "referral_link": "https://example.com/" + text}),
}
SHAPE_TARGETS = {"email": "/api/auth/me", "referral-link": "/api/user/referral-stats"}
SHAPES["email"] = "a 4 MB string as the account's e-mail"
SHAPES["referral-link"] = "a 4 MB string as the referral link"


def shape_script(name):
    if name in OTHER_BUILDERS:
        return script(ip_status(), **OTHER_BUILDERS[name]())
    body = STATUS_BUILDERS[name]()
    assert len(body) < BODY_LIMIT, name
    return script(body)


MADE_FIELDS = ("Pss_Anon:", "Pss_Shmem:", "SwapPss:")


def memory_kib(pid):
    """(PSS, memory made) of one process, in KiB."""
    pss = made = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith(MADE_FIELDS):
                    made += int(line.split()[1])
    except OSError:
        pass
    return pss, made


def tree_readings(root):
    """(PSS of the tree, memory the tree made, memory the root alone made)."""
    own = memory_kib(root)
    pss, made = own
    for pid in tree(root):
        if pid != root:
            more = memory_kib(pid)
            pss, made = pss + more[0], made + more[1]
    return pss, made, own[1]


def write_script(path, content):
    with open(path + ".new", "w") as f:
        json.dump(content, f, separators=(",", ":"))
    os.rename(path + ".new", path)


def file_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def changed_at(path):
    st = os.stat(path)
    return "%d:%d" % (st.st_ino, st.st_mtime_ns)


def wait_for(test, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def requests_to(record, target):
    count = 0
    for line in file_text(record).splitlines():
        try:
            count += json.loads(line).get("target", "") == target
        except ValueError:
            pass
    return count


class Client:
    """The program, its output read line by line in the background."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace")
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.append(line)
            self.lines.put(line)

    def wait_line(self, marker, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if marker in line:
                return line
        raise RuntimeError("the program never wrote %r" % marker)

    def probes(self):
        """The probe lines since the last call: (loop gap, page gap) each."""
        out = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return out
            if line.startswith("bench-probe "):
                fields = dict(part.split("=") for part in line.split()[1:])
                out.append((float(fields["loop_gap_ms"]), float(fields["page_gap_ms"])))

    def pages_stopped(self, since):
        """The log lines from line `since` on that say a page's web process
        ended (a crash, or the engine's memory limit): its memory went with
        it, so the figures of that part say nothing."""
        return [line.strip() for line in self.log[since:] if "window stopped" in line]

    def end(self):
        self.proc.terminate()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--idle", type=float, default=65.0)
    parser.add_argument("--observe", type=float, default=70.0)
    parser.add_argument("--recover", type=float, default=60.0)
    parser.add_argument("--shapes", default=",".join(SHAPES), help="comma-separated shapes, in order")
    parser.add_argument("--list", action="store_true", help="name the shapes and end")
    args = parser.parse_args()
    if args.list:
        for name, what in SHAPES.items():
            print("%-15s %s" % (name, what))
        return 0
    shapes = [name for name in args.shapes.split(",") if name]
    unknown = [name for name in shapes if name not in SHAPES]
    if unknown:
        print("run_bench.py: no such shape: %s (--list names them)" % ", ".join(unknown))
        return 2
    if not isolated():
        print("run_bench.py: run it in a network namespace of its own (see its head); the client would reach out")
        return 2
    tests = os.path.join(os.path.abspath(args.build), "tests")
    program = os.path.join(tests, "kavro_wide_reply_bench")
    pki = os.path.join(tests, "wide-reply-pki")

    work = tempfile.mkdtemp(prefix="kavro-wide-reply-")
    service = client = None
    try:
        script_file, record, loaded = (os.path.join(work, n) for n in ("script.json", "requests.jsonl", "loaded"))
        write_script(script_file, script(ip_status()))
        service = subprocess.Popen(
            [os.path.join(tests, "kavro_fake_service"), "--script", script_file, "--record", record,
             "--loaded", loaded, "--port", str(PORT), "--cert", os.path.join(pki, "server.pem"),
             "--key", os.path.join(pki, "server.key"), "--ca", os.path.join(pki, "ca.pem")],
            stdout=subprocess.PIPE, text=True)
        service.stdout.readline()

        home = os.path.join(work, "home")
        config = os.path.join(home, "config", "app.kavro.desktop")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "session"), "w") as f:
            f.write("tok-bench")
        os.chmod(os.path.join(config, "session"), 0o600)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   NO_AT_BRIDGE="1", MQP4_DEBUG="1")
        client = Client([program], env)
        client.wait_line("webview[main] Finished", 60)
        time.sleep(args.settle)
        client.probes()

        def watch(seconds):
            """The tree's memory every 100 ms (tree_readings): the readings."""
            readings = []
            end = time.monotonic() + seconds
            while time.monotonic() < end and client.proc.poll() is None:
                readings.append(tree_readings(client.proc.pid))
                time.sleep(0.1)
            return readings

        # The idle part holds one of the page's refreshes with the small
        # reply, as the wide part holds one with the maximal reply.
        readings = watch(args.idle)
        idle_probes = client.probes()
        idle = statistics.median(r[0] for r in readings)
        idle_made = statistics.median(r[1] for r in readings)
        idle_peak = max(r[0] for r in readings)
        idle_own = statistics.median(r[2] for r in readings)
        idle_made_peak = max(r[1] for r in readings)

        def worst(lines, i):
            return max((p[i] for p in lines), default=0.0)

        print("idle   made %.1f MiB, peak %+.1f MiB (PSS %.1f MiB, peak %.1f MiB; the program alone made %.1f MiB)"
              "   longest stall: main loop %.0f ms, page %.0f ms"
              % (idle_made / 1024.0, (idle_made_peak - idle_made) / 1024.0, idle / 1024.0, idle_peak / 1024.0,
                 idle_own / 1024.0, worst(idle_probes, 0), worst(idle_probes, 1)), flush=True)
        valid = True
        for line in client.pages_stopped(0):
            print("       not valid, a page's process ended: %s" % line, flush=True)
            valid = False
        # What the tree held at the end of the shape before: the web process
        # keeps much of what it grew to, so a shape's held figure carries
        # what the shapes before it left.
        before = None
        for name in shapes:
            target = SHAPE_TARGETS.get(name, "/api/dns/ips")
            asked_before = requests_to(record, target)
            log_mark = len(client.log)
            write_script(script_file, shape_script(name))
            wait_for(lambda: file_text(loaded) == changed_at(script_file), 30, "the service to take the reply")
            client.probes()
            readings = watch(args.observe)
            peak = max([idle] + [r[0] for r in readings])
            peak_made = max([idle_made] + [r[1] for r in readings])
            peak_own = max([idle_own] + [r[2] for r in readings])
            shape_probes = client.probes()
            served = requests_to(record, target) - asked_before
            write_script(script_file, script(ip_status()))
            wait_for(lambda: file_text(loaded) == changed_at(script_file), 30, "the service to take the small reply")
            readings = watch(args.recover)
            recent = readings[-50:] or [(0, 0, 0)]
            ended_at = statistics.median(r[1] for r in recent)
            held = (ended_at - idle_made) / 1024.0
            added = (ended_at - (before if before is not None else idle_made)) / 1024.0
            before = ended_at
            own_held = (statistics.median(r[2] for r in recent) - idle_own) / 1024.0
            over = (peak_made - idle_made) / 1024.0
            stall = max(worst(shape_probes, 0), worst(shape_probes, 1))
            alive = client.proc.poll() is None
            met = over <= MEMORY_GOAL_MIB and held <= HELD_GOAL_MIB and stall <= STALL_GOAL_MS
            print("%-15s made: peak %+6.1f MiB, held %+6.1f MiB after %.0f s, PSS peak %+6.1f MiB;"
                  " longest stall: main loop %4.0f ms, page %4.0f ms; asked %d times: %s  (%s)"
                  % (name, over, held, args.recover, (peak - idle) / 1024.0, worst(shape_probes, 0),
                     worst(shape_probes, 1), served, "met" if met else "NOT MET", SHAPES[name]), flush=True)
            print("%-15s   the program alone: peak %+6.1f MiB, held %+6.1f MiB; the tree held %+6.1f MiB more than"
                  " after the shape before" % ("", (peak_own - idle_own) / 1024.0, own_held, added), flush=True)
            for line in client.pages_stopped(log_mark):
                print("%-15s   not valid, a page's process ended: %s" % ("", line), flush=True)
                valid = False
            if not alive or served == 0:
                print("the run is not valid: %s" % ("the program ended" if not alive else "the reply was never asked for"))
                valid = False
                break
        print("goals  per shape: memory made at most +%.0f MiB over idle at peak, at most +%.0f MiB held after the"
              " recovery, no main-window stall over %.0f ms" % (MEMORY_GOAL_MIB, HELD_GOAL_MIB, STALL_GOAL_MS))
        return 0 if valid else 1
    finally:
        if client:
            client.end()
        if service:
            service.terminate()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
