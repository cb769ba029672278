#!/usr/bin/python3
"""A reply of the service as wide as its 4 MiB body limit allows: what it
costs the running client in memory and in stalls of the main window.
Run it in a network namespace of its own, under a virtual X server and a
private session bus, from a build folder that built kavro_wide_reply_bench:

  tests/program/common/private_net.sh xvfb-run -a -s "-screen 0 1280x1024x24" \\
    dbus-run-session -- /usr/bin/python3 bench/wide_reply/run_bench.py --build build

The fake service (kavro_fake_service, HTTPS on 127.0.0.1 with the build's
test authority) first answers as a small account does; the client starts
signed in (a session file in a fresh home), its main page loads, and after
--settle seconds its process tree's PSS is read every 100 ms for --idle
seconds, a time that holds one of the page's refreshes (once a minute):
the idle figures (median and peak).  Then GET /api/dns/ips answers with
the maximal reply (as many exit hubs as fit, and thousands of addresses
and notices) and for --observe seconds, again long enough for the page's
refresh, the PSS is read every 100 ms for its peak, and the program's
probe lines give the longest stall of the main loop and of the main page
(a timer in the page), in both parts.  Goals: the peak of the private
memory at most 50 MiB over idle (its median; the PSS, printed too, moves
with the machine's other WebKit programs), no stall over 100 ms.  On a loaded machine the
idle part stalls too: compare the two parts.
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
from run_bench import isolated, tree_memory_kib  # noqa: E402

PORT = 18447
BODY_LIMIT = 4 << 20
MEMORY_GOAL_MIB = 50.0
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


def script(status):
    return {
        "GET /api/dns/ips": [{"body": status}],
        "GET /api/auth/me": [{"body": {"user": {"email": EMAIL}}}],
        "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 1024}}}],
        "GET /api/user/referral-stats": [{"body": {}}],
        "GET /api/client/version": [{"body": {}}],
        "POST /api/client/telemetry": [{"body": {}}],
    }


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
    args = parser.parse_args()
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
            """PSS and private memory every 100 ms: their readings."""
            readings = []
            end = time.monotonic() + seconds
            while time.monotonic() < end and client.proc.poll() is None:
                readings.append(tree_memory_kib(client.proc.pid))
                time.sleep(0.1)
            return readings

        # The idle part holds one of the page's refreshes with the small
        # reply, as the wide part holds one with the maximal reply.
        readings = watch(args.idle)
        idle_probes = client.probes()
        idle = statistics.median(r[0] for r in readings)
        idle_private = statistics.median(r[1] for r in readings)
        idle_peak = max(r[0] for r in readings)

        reply, size, hubs = maximal_ip_status()
        asked_before = requests_to(record, "/api/dns/ips")
        write_script(script_file, script(reply))
        wait_for(lambda: file_text(loaded) == changed_at(script_file), 10, "the service to take the maximal reply")
        client.probes()
        readings = watch(args.observe)
        peak = max([idle] + [r[0] for r in readings])
        peak_private = max([idle_private] + [r[1] for r in readings])
        wide_probes = client.probes()
        served = requests_to(record, "/api/dns/ips") - asked_before
        alive = client.proc.poll() is None
        after = tree_memory_kib(client.proc.pid)[0] if alive else 0

        def worst(lines, i):
            return max((p[i] for p in lines), default=0.0)

        # Judged on private memory: the PSS shares the libraries' pages with
        # the machine's other WebKit programs and moves with them.
        over = (peak_private - idle_private) / 1024.0
        stall = max(worst(wide_probes, 0), worst(wide_probes, 1))
        print("maximal reply: %d bytes, %d exit hubs, 5000 addresses, 5000 notices; served %d time(s) while observed"
              % (size, hubs, served))
        print("idle   PSS %.1f MiB, peak %.1f MiB (private %.1f MiB)   longest stall: main loop %.0f ms, page %.0f ms" % (
            idle / 1024.0, idle_peak / 1024.0, idle_private / 1024.0, worst(idle_probes, 0), worst(idle_probes, 1)))
        print("wide   PSS peak %.1f MiB (%+.1f MiB over idle, %+.1f MiB over the idle peak), private peak %.1f MiB"
              " (%+.1f MiB over idle), PSS at the end %.1f MiB   longest stall: main loop %.0f ms, page %.0f ms" % (
                  peak / 1024.0, (peak - idle) / 1024.0, (peak - idle_peak) / 1024.0, peak_private / 1024.0, over,
                  after / 1024.0, worst(wide_probes, 0), worst(wide_probes, 1)))
        # The stalls of the idle part are the machine's own: a loaded
        # machine stalls an idle program too.
        print("goal   private peak at most +%.0f MiB over idle: %s"
              % (MEMORY_GOAL_MIB, "met" if over <= MEMORY_GOAL_MIB else "NOT MET"))
        print("goal   no main-window stall over %.0f ms: %s" % (STALL_GOAL_MS, "met" if stall <= STALL_GOAL_MS else "NOT MET"))
        if not alive or served == 0:
            print("the run is not valid: %s" % ("the program ended" if not alive else "the maximal reply was never asked for"))
            return 1
        return 0
    finally:
        if client:
            client.end()
        if service:
            service.terminate()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
