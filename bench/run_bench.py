#!/usr/bin/python3
"""Start time, idle memory and idle CPU of the client against the floor: a
minimal WebKitGTK program showing the same two pages in two windows.  Run
it in a network namespace of its own (the client probes its relays and
asks its service at start; nothing may leave the machine), under a
virtual X server and a private session bus:

  tests/program/common/private_net.sh xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- /usr/bin/python3 bench/run_bench.py --kavro build/kavro

Start: from launching the process to its main page's load finishing (the
client's debug log line, the floor's own line).  Then --settle seconds
(30 by default: the client's start-up work ends with the background
tasks' first round, the welcome and the release check, about 20 s after
start), then --idle seconds of nothing: the CPU time of the whole process tree
(UI, web and network processes, from /proc/*/stat, with the programs they
ran and reaped) over that time, and its PSS and private memory
(/proc/*/smaps_rollup) at its end.  Each program runs --runs times, the two
taking turns; the medians are reported, with the client's ratios to the
floor.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "web")


def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    return tree


def tree(root):
    """The process and all its descendants."""
    kids = children_of()
    todo, found = [root], []
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def tree_memory_kib(root):
    """(PSS, private memory) of the tree.  The PSS shares the libraries'
    pages among every process that maps them, the machine's other WebKit
    programs among them, so it drops while such a program runs; the
    private part does not depend on them."""
    pss = private = 0
    for pid in tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        private += int(line.split()[1])
        except OSError:
            pass
    return pss, private


def tree_cpu_seconds(root):
    """User and system time of the tree's processes, with that of the
    children they have waited for: a program the client runs and reaps
    between two readings (a probe, a helper) still counts."""
    ticks = 0
    for pid in tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def measure(argv, env, ready_marker, settle, idle):
    """(start to loaded in s, PSS and private memory in KiB at the end,
    CPU in % of one core while idle)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loaded = None
    for line in proc.stdout:
        if ready_marker in line:
            loaded = time.monotonic() - start
            break
    if loaded is None:
        proc.kill()
        raise RuntimeError("%s never loaded its page" % argv[0])
    # Its output keeps flowing (the client's log lines) while it idles.
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    time.sleep(settle)
    cpu0, t0 = tree_cpu_seconds(proc.pid), time.monotonic()
    time.sleep(idle)
    cpu = (tree_cpu_seconds(proc.pid) - cpu0) / (time.monotonic() - t0) * 100.0
    pss, private = tree_memory_kib(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    return loaded, pss, private, cpu


def isolated():
    """Only a loopback link: this process is in a network namespace of its own."""
    with open("/proc/net/dev") as f:
        links = [line.split(":", 1)[0].strip() for line in f.readlines()[2:]]
    return links == ["lo"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kavro", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=30.0)
    parser.add_argument("--idle", type=float, default=60.0)
    args = parser.parse_args()
    if not isolated():
        print("run_bench.py: run it in a network namespace of its own (see its head); the client would reach out")
        return 2

    work = tempfile.mkdtemp(prefix="kavro-bench-")
    try:
        floor = os.path.join(work, "floor")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "floor.c")] + flags, check=True)

        results = {"client": [], "floor": []}
        for run in range(args.runs):
            home = os.path.join(work, "home%d" % run)
            os.makedirs(home)
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                       NO_AT_BRIDGE="1", MQP4_DEBUG="1")
            results["client"].append(measure([args.kavro], env, "webview[main] Finished", args.settle, args.idle))
            floor_env = dict(env)
            floor_env.pop("MQP4_DEBUG")
            results["floor"].append(measure(
                [floor, "file://" + os.path.abspath(os.path.join(WEB, "index.html")),
                 "file://" + os.path.abspath(os.path.join(WEB, "tray.html"))], floor_env, "main-loaded", args.settle,
                args.idle))

        summary = {}
        for name, runs in results.items():
            summary[name] = [statistics.median(r[i] for r in runs) for i in range(4)]
            print("%-6s start to main page loaded %.3f s   idle PSS %.1f MiB (private %.1f MiB)   idle CPU %.2f %%" % (
                name, summary[name][0], summary[name][1] / 1024.0, summary[name][2] / 1024.0, summary[name][3]))
            print("       runs: %s" % ", ".join("%.3fs/%.0f(%.0f)MiB/%.2f%%" % (t, m / 1024.0, p / 1024.0, c)
                                                for t, m, p, c in runs))
        client, floor = summary["client"], summary["floor"]
        print("ratio  start %.2f   memory %.2f (private %.2f)   idle CPU %s" % (
            client[0] / floor[0], client[1] / floor[1], client[2] / floor[2],
            "%.2f" % (client[3] / floor[3]) if floor[3] > 0 else "(floor idle at 0)"))
        if floor[3] > 0:
            ratio = client[3] / floor[3]
            print("goal   idle CPU within 1.1 x of the floor: %.2f x  %s" % (ratio, "met" if ratio <= 1.1 else "NOT MET"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
