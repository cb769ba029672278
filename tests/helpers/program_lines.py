"""A program whose output lines (standard error with them) are collected on
a thread as they come: lines can be sent to its standard input, and a line
or a "REPORT <json>" line waited for."""
import json
import os
import queue
import signal
import subprocess
import threading
import time

import checks


class ProgramLines:
    # What, besides its last lines, explains a failed check.
    MARKS = ("[WARN]", "[ERROR]", "STEP-", 'REPORT {"loaded"', "webview[")

    def __init__(self, argv, env=None, stdin=False):
        self.lines = []
        self.queue = queue.Queue()
        self._ended_reported = False
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     encoding="utf-8", errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            self.queue.put(line)
        # The end of its output: a wait need not run to its bound.
        self.queue.put(None)

    def send(self, line):
        """Sends a line; a program that has ended fails one check (its
        output is printed when it is stopped) instead of raising."""
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            if not self._ended_reported:
                self._ended_reported = True
                checks.check(False, "%s still runs to take %r (it ended with status %s)"
                             % (os.path.basename(self.proc.args[0]), line[:60], self.proc.poll()))

    def wait_line(self, predicate, timeout):
        """The next line that meets predicate, or None after timeout seconds
        or once the program's output has ended."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.queue.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self.queue.put(None)  # for the next wait
                return None
            if predicate(line):
                return line

    def wait_report(self, predicate, timeout=60):
        """The next report (the JSON of a "REPORT " line) that meets predicate, or None."""
        line = self.wait_line(lambda l: l.startswith("REPORT ") and predicate(json.loads(l[7:])), timeout)
        return json.loads(line[7:]) if line else None

    def output(self):
        """Its output so far; once it has ended, all of it (read to the end
        of the pipe, which its web processes may hold open a little longer)."""
        if self.proc.poll() is not None:
            self._reader.join(20)
        return "\n".join(self.lines)

    def stop(self):
        """SIGTERM, and SIGKILL if it has not ended 10 s later.  After a
        failed check, the end of its output is printed to explain it."""
        if checks.failures:
            name = os.path.basename(self.proc.args[0])
            earlier = [l for l in self.lines[:-80] if any(m in l for m in self.MARKS)]
            if earlier:
                print("--- the warnings, errors and steps of %s before its last lines ---" % name)
                print("\n".join(earlier[-40:]))
            print("--- the last lines of %s ---" % name)
            print("\n".join(self.lines[-80:]), flush=True)
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def exit_code(self, timeout):
        """Its exit code once it has ended; None if it still runs after timeout seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
