#!/usr/bin/python3
"""The desktop's side of the private session bus for the end-to-end run, in
a process of its own (the test's accessibility client keeps the main
thread of the other): a tray host (StatusNotifierWatcher) and a
notification server.  Prints one JSON line when both are on the bus, then
one per item that registers ({"item": [bus name, path]}) and one per
notification received ({"notify": {"app", "summary", "body"}}).

  desktop_services.py COMMON_DIR   (the folder of desktop_session.py)
"""
import json
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])

from desktop_session import FakeDesktop  # noqa: E402
from sni_watcher import StatusNotifierWatcher  # noqa: E402


def say(value):
    print(json.dumps(value, ensure_ascii=False), flush=True)


def main():
    # One after the other: both export on the one shared bus connection,
    # whose main loop the first one runs.
    watcher = StatusNotifierWatcher()
    watcher.start()
    desktop = FakeDesktop()
    if watcher.ready.wait(10):
        desktop.start()
    if not (watcher.ready.is_set() and desktop.ready.wait(10)):
        say({"ready": False})
        return 1
    say({"ready": True})
    items = notes = 0
    while True:
        while items < len(watcher.items):
            say({"item": list(watcher.items[items])})
            items += 1
        while notes < len(desktop.received):
            say({"notify": desktop.received[notes]})
            notes += 1
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main())
