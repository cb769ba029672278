#!/usr/bin/python3
"""Turns an strace -ff -v -e trace=execve,clone,clone3,vfork,fork record of
one backend step into the floor: a shell script that runs the same programs
with the same arguments, one after another, output discarded.

  trace_floor.py PREFIX ROOT_PID > floor.sh

Only the programs that the step started itself count (the children of
ROOT_PID, each by its first successful execve); what those programs start
in turn is part of their own cost.  Variables the step set for a program
(KAVRO_*) are passed the same way.
"""
import re
import sys

STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
CHILD = re.compile(r'^(?:clone3?|vfork|fork)\(.*\)\s*=\s*(\d+)')


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "surrogateescape")


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def execve(line):
    """(path, argv, env) of a successful execve line, else None."""
    if not line.startswith("execve(") or not re.search(r"\)\s*=\s*0\s*$", line):
        return None
    path = STRING.match(line, len("execve(")).group(1)
    lists = re.findall(r"\[((?:[^\]\"]|\"(?:[^\"\\]|\\.)*\")*)\]", line)
    argv = [unescape(s) for s in STRING.findall(lists[0])] if lists else []
    env = [unescape(s) for s in STRING.findall(lists[1])] if len(lists) > 1 else []
    return unescape(path), argv, env


def main():
    prefix, root = sys.argv[1], sys.argv[2]
    children = []
    with open("%s.%s" % (prefix, root)) as f:
        for line in f:
            m = CHILD.match(line.strip())
            if m:
                children.append(m.group(1))
    print("# the floor: the programs the step ran, in order")
    for pid in children:
        try:
            lines = open("%s.%s" % (prefix, pid)).read().splitlines()
        except OSError:
            continue
        for line in lines:
            found = execve(line)
            if not found:
                continue
            path, argv, env = found
            extra = " ".join(v.split("=", 1)[0] + "=" + quote(v.split("=", 1)[1])
                             for v in env if v.startswith("KAVRO_") and "=" in v)
            words = [quote(path)] + [quote(a) for a in argv[1:]]
            print(("%s " % extra if extra else "") + " ".join(words) + " </dev/null >/dev/null 2>&1")
            break


main()
