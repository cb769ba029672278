#!/usr/bin/python3
"""Start time and idle memory of the client against the floor: a minimal
WebKitGTK program showing the same two pages in two windows.  Run it under
a virtual X server and a private session bus:

  xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/run_bench.py --kavro build/kavro

Start: from launching the process to its main page's load finishing (the
client's debug log line, the floor's own line).  Memory: the PSS of the
whole process tree (UI, web and network processes) read from
/proc/*/smaps_rollup after the given idle time.  Each program runs
--runs times; the medians are reported.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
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


def tree_pss_kib(root):
    tree = children_of()
    todo, total = [root], 0
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(argv, env, ready_marker, idle):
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
    time.sleep(idle)
    pss = tree_pss_kib(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    return loaded, pss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kavro", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=float, default=5.0)
    args = parser.parse_args()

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
            results["client"].append(measure([args.kavro], env, "webview[main] Finished", args.idle))
            floor_env = dict(env)
            floor_env.pop("MQP4_DEBUG")
            results["floor"].append(measure(
                [floor, "file://" + os.path.abspath(os.path.join(WEB, "index.html")),
                 "file://" + os.path.abspath(os.path.join(WEB, "tray.html"))], floor_env, "main-loaded", args.idle))

        summary = {}
        for name, runs in results.items():
            summary[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
            print("%-6s start to main page loaded %.3f s   idle PSS %.1f MiB   (runs: %s)" % (
                name, summary[name][0], summary[name][1] / 1024.0,
                ", ".join("%.3fs/%.0fMiB" % (t, m / 1024.0) for t, m in runs)))
        print("ratio  start %.2f   memory %.2f" % (summary["client"][0] / summary["floor"][0],
                                                   summary["client"][1] / summary["floor"][1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
