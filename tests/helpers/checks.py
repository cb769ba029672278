"""The checks of the desktop-level test scripts: each prints one line, a
failed one is kept for the tally at the end."""
import contextlib
import shutil
import tempfile
import time

failures = []


def check(condition, message):
    print(("ok     " if condition else "FAILED ") + message, flush=True)
    if not condition:
        failures.append(message)
    return condition


def wait_for(predicate, timeout, interval=0.1):
    """Polls predicate until it gives a true value or timeout seconds have
    passed; its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def tally():
    """Prints how the checks went; the script's exit code."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


@contextlib.contextmanager
def scratch_folder(prefix):
    """A temporary folder for one scenario, removed however it ends."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)
