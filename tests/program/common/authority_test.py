#!/usr/bin/python3
"""The tests' service authority as a user meets it: the build step that
makes it (make_pki.cmake) and what scripts/try-fake-service.sh says about
its files, where a file or folder of it is another account's, or the
user's own with a mode that shuts the user out.

Each row runs as the user, a uid of no account here (never the caller's
nor 1000), in a build folder of that user's, and gives files to root where
it needs another account.  Needs root; without it the entry skips (77), or
fails with CI=true.

usage: authority_test.py --source DIR
"""
import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

PKI_FILES = ("ca.pem", "server.pem", "server.key", "test_authority.cpp")


def no_account():
    uid = 54321
    while uid in (os.getuid(), os.geteuid(), 1000) or has_account(uid):
        uid += 1
    return uid


def has_account(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


class Place:
    """One row's folder: a build of the user's with an authority made by the
    build step, run as the user."""

    def __init__(self, top, name, user, tools):
        self.root = os.path.join(top, name)
        self.build = os.path.join(self.root, "build")
        self.tests = os.path.join(self.build, "tests")
        self.pki = os.path.join(self.tests, "test-pki")
        self.user = user
        self.tools = tools
        os.makedirs(self.tests)
        for folder in (self.root, self.build, self.tests):
            os.chown(folder, user, user)

    def run(self, cmd, path=""):
        """cmd as the user, with a clean environment; PATH starts with path."""
        return subprocess.run(
            ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", "--clear-groups", "env", "-i",
             f"PATH={path}/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"] + cmd,
            cwd=self.root, capture_output=True, text=True, timeout=120)

    def make_pki(self, path=""):
        return self.run(["cmake", f"-DDIR={self.pki}", f"-DBUILD={self.build}", "-P",
                         os.path.join(self.tools, "make_pki.cmake")], path)

    def whole(self):
        """Why the user cannot use the authority, or None: every file
        readable by the user and the server's certificate signed by its
        authority (not one of two makings)."""
        for name in PKI_FILES:
            if self.run(["test", "-r", os.path.join(self.pki, name)]).returncode != 0:
                return f"{name} is not there or not readable"
        verify = self.run(["openssl", "verify", "-CAfile", os.path.join(self.pki, "ca.pem"),
                           os.path.join(self.pki, "server.pem")])
        return None if verify.returncode == 0 else "server.pem is not signed by ca.pem: " + verify.stderr.strip()

    def leftovers(self):
        return sorted(n for n in os.listdir(self.tests) if n.startswith(".test-pki"))

    def to_root(self, *paths, mode=None):
        for path in paths:
            os.chown(path, 0, 0)
            if mode is not None:
                os.chmod(path, mode)


def give_pki_to_root(place):
    place.to_root(place.pki, mode=0o755)
    for name in os.listdir(place.pki):
        place.to_root(os.path.join(place.pki, name))


# The build step: what is in the way before it runs; whether it succeeds
# and makes the authority anew (or leaves the one that was there), and the
# words it says (with {build}, {tests}, {pki} and {left}, the old authority
# it could not remove).  What the old authority holds never stops it: the
# new one is made beside it, and the old one then goes.
MAKE_ROWS = [
    ("the user's own key at mode 000",
     lambda p: os.chmod(os.path.join(p.pki, "server.key"), 0), True, None),
    ("root's key at 0600 in the user's authority",
     lambda p: p.to_root(os.path.join(p.pki, "server.key"), mode=0o600), True, None),
    ("root's authority in the user's build", give_pki_to_root, True,
     "The test authority was made in {pki}, but {left}, an authority of before, belongs to root (mode 755) and could "
     "not be removed: remove it as root (sudo rm -rf {left})."),
    ("root's tests folder in the user's build",
     lambda p: p.to_root(p.tests, mode=0o755), False,
     "The test authority cannot be made: {tests} belongs to root (mode 755), though the build in {build} is yours: "
     "remove it as root (sudo rm -rf {tests}), then build again."),
    ("a build folder of root's",
     lambda p: p.to_root(p.build, p.tests, mode=0o755), False,
     "The test authority cannot be made: {tests} belongs to root (mode 755), and the build in {build} to root: "
     "run the build as root, or build into a folder of your own."),
    ("the user's own tests folder at mode 555",
     lambda p: os.chmod(p.tests, 0o555), False,
     "The test authority cannot be made: {tests} is yours but its mode (555) does not let you write to it: "
     "chmod u+rwx {tests}, then build again."),
]


def check_make(top, user, tools):
    failures = []
    for n, (name, spoil, made, words) in enumerate(MAKE_ROWS):
        place = Place(top, f"make{n}", user, tools)
        first = place.make_pki()
        if first.returncode != 0 or place.whole():
            failures.append(f"{name}: the first authority was not made: {first.stderr}")
            continue
        with open(os.path.join(place.pki, "ca.pem")) as f:
            before = f.read()
        spoil(place)
        got = place.make_pki()
        said = " ".join(got.stderr.split())
        with open(os.path.join(place.pki, "ca.pem")) as f:
            anew = f.read() != before
        problems = []
        if (got.returncode == 0) != made:
            problems.append(f"it {'failed' if made else 'succeeded'} (status {got.returncode})")
        if words is None and said:
            problems.append("it said something")
        left = os.path.join(place.tests, (place.leftovers() + [".test-pki.old-?"])[0])
        if words is not None and words.format(build=place.build, tests=place.tests, pki=place.pki, left=left) not in said:
            problems.append("it did not say what it should")
        if made and (not anew or place.whole() or len(place.leftovers()) != (0 if words is None else 1)):
            problems.append(f"no whole authority made anew ({place.whole()}; left {place.leftovers()})")
        if not made and anew:
            problems.append("the authority that was there changed")
        if problems:
            failures.append(f"{name}: {'; '.join(problems)}: {said}")
    return failures


def check_halfway(top, user, tools):
    """openssl failing at its last step, on an authority there and none:
    the authority that was there stays as it was, nothing is left beside
    it, and the next run makes it whole."""
    failures = []
    stub = os.path.join(top, "failing-openssl")
    os.makedirs(stub)
    with open(os.path.join(stub, "openssl"), "w") as f:
        f.write('#!/bin/sh\nif [ "$1" = x509 ]; then echo "no room" >&2; exit 3; fi\nexec /usr/bin/openssl "$@"\n')
    os.chmod(stub, 0o755)
    os.chmod(os.path.join(stub, "openssl"), 0o755)
    for name, first in (("an authority there", True), ("no authority yet", False)):
        place = Place(top, "half-" + name.replace(" ", "-"), user, tools)
        before = None
        if first:
            place.make_pki()
            with open(os.path.join(place.pki, "ca.pem")) as f:
                before = f.read()
        got = place.make_pki(stub + ":")
        said = " ".join(got.stderr.split())
        problems = []
        if got.returncode == 0 or "openssl x509 -req" not in said or "no room" not in said:
            problems.append("it did not fail with openssl's words")
        if first and place.whole():
            problems.append(f"the authority that was there is not whole: {place.whole()}")
        if first:
            with open(os.path.join(place.pki, "ca.pem")) as f:
                if f.read() != before:
                    problems.append("the authority that was there changed")
        if not first and os.path.exists(place.pki):
            problems.append("a part of an authority was left")
        if place.leftovers():
            problems.append(f"left {place.leftovers()}")
        again = place.make_pki()
        if again.returncode != 0 or place.whole() or place.leftovers():
            problems.append(f"the next run did not make it whole: {again.stderr}")
        if problems:
            failures.append(f"openssl failing halfway, {name}: {'; '.join(problems)}: {said}")
    return failures


# What the try-it script says where its build leaves an authority it cannot
# use (the build itself stands in: a cmake that does nothing): one
# sentence per cause, with {build}, {pki}, {script} and {user}.
SCRIPT_ROWS = [
    ("the user's own key at mode 000",
     lambda p: os.chmod(os.path.join(p.pki, "server.key"), 0),
     "{pki}/server.key is yours but its mode (0) does not let you read it: chmod 600 {pki}/server.key, then run this "
     "script again."),
    ("root's key at 0600 in the user's authority",
     lambda p: p.to_root(os.path.join(p.pki, "server.key"), mode=0o600),
     "{pki}/server.key belongs to root (mode 600), though the build in {build} is yours: remove the authority "
     "(rm -rf {pki}) and run this script again, whose build makes it anew."),
    ("root's authority in the user's build", give_pki_to_root,
     "{pki}/server.key belongs to root (mode 600), though the build in {build} is yours: remove the authority "
     "(as root: sudo rm -rf {pki}) and run this script again, whose build makes it anew."),
    ("a missing key",
     lambda p: os.remove(os.path.join(p.pki, "server.key")),
     "{pki}/server.key is missing: make the authority again with cmake --build {build} --target kavro_test_program, "
     "then run this script again."),
    ("a build folder of root's",
     lambda p: p.to_root(p.build, mode=0o755),
     "the build in {build} belongs to root and uid {user} cannot write to it: run this script as root, or give it a "
     "build folder of your own: {script} \"$HOME/kavro-build\"."),
    ("root's build folder open to all, its authority root's",
     lambda p: (give_pki_to_root(p), p.to_root(p.build, mode=0o777)),
     "{pki}/server.key belongs to root (mode 600), and the build in {build} to root: run this script as root, or "
     "give it a build folder of your own: {script} \"$HOME/kavro-build\"."),
    ("the user's own build folder at mode 555",
     lambda p: os.chmod(p.build, 0o555),
     "the build folder {build} is yours but its mode (555) does not let you write to it: chmod u+rwx {build}, then "
     "run this script again."),
]


def check_script(top, user, tools, source):
    failures = []
    checkout = os.path.join(top, "checkout")
    os.makedirs(os.path.join(checkout, "scripts"))
    script = os.path.join(checkout, "scripts", "try-fake-service.sh")
    shutil.copy(os.path.join(source, "scripts", "try-fake-service.sh"), script)
    stub = os.path.join(top, "idle-cmake")
    os.makedirs(stub)
    with open(os.path.join(stub, "cmake"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    for path in (checkout, os.path.join(checkout, "scripts"), stub):
        os.chmod(path, 0o755)
    os.chmod(script, 0o755)
    os.chmod(os.path.join(stub, "cmake"), 0o755)
    for n, (name, spoil, words) in enumerate(SCRIPT_ROWS):
        place = Place(top, f"script{n}", user, tools)
        if place.make_pki().returncode != 0:
            failures.append(f"{name}: the authority was not made")
            continue
        spoil(place)
        got = place.run([script, place.build], stub + ":")
        expected = "the fake service cannot start: " + words.format(
            build=place.build, pki=place.pki, script=script, user=user)
        if got.returncode != 1 or got.stderr.strip() != expected:
            failures.append(f"{name}: status {got.returncode}, said\n  {got.stderr.strip()}\nnot\n  {expected}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("needs root to give files to another account (sudo ctest --test-dir build -L system)", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else 77
    user = no_account()
    top = tempfile.mkdtemp(prefix="kavro-authority-")
    try:
        os.chmod(top, 0o755)
        tools = os.path.join(top, "tools")
        os.makedirs(tools)
        os.chmod(tools, 0o755)
        shutil.copy(os.path.join(source_of(args), "tests", "program", "common", "make_pki.cmake"), tools)
        failures = (check_make(top, user, tools) + check_halfway(top, user, tools)
                    + check_script(top, user, tools, source_of(args)))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(MAKE_ROWS) + 2 + len(SCRIPT_ROWS) - len(failures)} of {len(MAKE_ROWS) + 2 + len(SCRIPT_ROWS)} rows as they should be")
    return 1 if failures else 0


def source_of(args):
    return os.path.abspath(args.source)


if __name__ == "__main__":
    sys.exit(main())
