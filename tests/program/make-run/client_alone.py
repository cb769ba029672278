#!/usr/bin/python3
"""The README's first command on a machine that has only the client's own
packages: `make build` (what `make run` does before it starts the program)
in a private mount namespace where every file of the tests' packages is
hidden.

Hidden are the installed packages that scripts/packages-*.txt name beside
packages-build.txt, with what they depend on, less what the build list
depends on and what every Debian machine has (Essential, Priority
required).  Their files (`dpkg -L`) are covered with overlay whiteouts,
so they are absent, as on a machine that never installed them.  Needs
root; without it the entry skips (77), or fails with CI=true.

usage: client_alone.py --source DIR --build DIR [--jobs N]
"""
import argparse
import os
import stat
import subprocess
import sys
import tempfile

# Folders no package's files live in that matter here, or that must stay
# as they are for the namespace itself.
UNTOUCHED = {"proc", "sys", "dev", "run", "tmp"}


def names_in(path):
    with open(path) as f:
        return [line.split()[0] for line in f if line.strip() and not line.startswith("#")]


def installed_packages():
    """name -> (depends groups, essential or required); provided name -> providers."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f",
         "${db:Status-Status}\t${Package}\t${Essential}\t${Priority}\t${Pre-Depends}\t${Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    packages, providers = {}, {}
    for line in out.splitlines():
        status, name, essential, priority, pre, deps, provides = line.split("\t")
        if status != "installed":
            continue
        groups = [g for g in (pre + "," + deps).split(",") if g.strip()]
        base = packages.get(name, ([], False))
        packages[name] = (base[0] + groups, base[1] or essential == "yes" or priority == "required")
        for p in provides.split(","):
            if p.strip():
                providers.setdefault(bare(p), set()).add(name)
    return packages, providers


def bare(dep):
    """'libfoo:any (>= 1.2)' -> 'libfoo'."""
    return dep.strip().split(" ")[0].split(":")[0]


def closure(names, packages, providers):
    """The installed packages among `names` and all they depend on; every
    installed alternative of a dependency counts (more kept, never less)."""
    seen, todo = set(), [n for n in names if n in packages]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for group in packages[name][0]:
            for alternative in group.split("|"):
                dep = bare(alternative)
                for candidate in {dep} | providers.get(dep, set()):
                    if candidate in packages and candidate not in seen:
                        todo.append(candidate)
    return seen


def files_of(names):
    if not names:
        return set()
    out = subprocess.run(["dpkg-query", "-L"] + sorted(names), capture_output=True, text=True).stdout
    return {line for line in out.splitlines() if line.startswith("/")}


def hidden_paths(scripts):
    lists = sorted(f for f in os.listdir(scripts) if f.startswith("packages-") and f.endswith(".txt"))
    build = names_in(os.path.join(scripts, "packages-build.txt"))
    others = [n for f in lists if f != "packages-build.txt" for n in names_in(os.path.join(scripts, f))]
    packages, providers = installed_packages()
    base = [n for n, (_, essential) in packages.items() if essential]
    kept = closure(build + base, packages, providers)
    hidden = closure(others, packages, providers) - kept
    kept_files = files_of(kept)
    paths = set()
    for path in files_of(hidden) - kept_files:
        if not os.path.lexists(path) or stat.S_ISDIR(os.lstat(path).st_mode):
            continue
        # Through the folder's real place (/lib is /usr/lib): the whiteout
        # goes where the file is.
        real = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
        # A top-level entry itself (the /lib32 link) stays: it is no file
        # a build could find on its own.
        if real.count("/") > 1 and real.split("/")[1] not in UNTOUCHED:
            paths.add(real)
    return sorted(hidden), sorted(paths)


def inside(args):
    """In the private mount namespace: whiteouts on a tmpfs, laid as an
    overlay over each top folder that holds hidden files; then the build."""
    with open(args.inside) as f:
        paths = f.read().split("\n")[:-1]
    layers = args.layers
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", layers], check=True)
    roots = set()
    for path in paths:
        root = path.split("/")[1]
        roots.add(root)
        whiteout = os.path.join(layers, path.lstrip("/"))
        os.makedirs(os.path.dirname(whiteout), exist_ok=True)
        os.mknod(whiteout, stat.S_IFCHR | 0o600, os.makedev(0, 0))
    for root in sorted(roots):
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s:/%s" % (os.path.join(layers, root), root), "/" + root], check=True)
    still = [p for p in paths if os.path.lexists(p)]
    if still:
        print("not hidden: %s" % " ".join(still[:10]), flush=True)
        return 1
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    # Without optimisation or debug information: whether the configure,
    # compile and link steps find all they need does not depend on them,
    # and the build takes about two thirds of the processor time.
    os.execvpe("make", ["make", "-C", args.source, "build", "BUILD=" + args.build, "JOBS=" + str(args.jobs),
                        "CLIENT_CONFIGURE=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O0 -g0 -DNDEBUG'"], env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--inside")
    parser.add_argument("--layers")
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print("needs root: a private mount namespace hides the tests' packages", flush=True)
        return 1 if os.environ.get("CI") == "true" else 77

    hidden, paths = hidden_paths(os.path.join(args.source, "scripts"))
    print("hidden: %d files of %d packages: %s" % (len(paths), len(hidden), " ".join(hidden)), flush=True)
    # Each run configures afresh: a cache from an earlier run may hold what
    # a package found then.
    os.makedirs(args.build, exist_ok=True)
    cache = os.path.join(args.build, "CMakeCache.txt")
    if os.path.exists(cache):
        os.remove(cache)
    with tempfile.TemporaryDirectory(prefix="kavro-hidden-") as work:
        listing, layers = os.path.join(work, "paths.txt"), os.path.join(work, "layers")
        os.mkdir(layers)
        with open(listing, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        code = subprocess.call(["unshare", "--mount", "--propagation", "private", "--",
                                sys.executable, os.path.abspath(__file__), "--inside", listing, "--layers", layers,
                                "--source", args.source, "--build", args.build, "--jobs", str(args.jobs)])
    if code != 0:
        print("FAILED: make build with the tests' packages hidden exited %d" % code, flush=True)
        return 1
    missing = [f for f in ["kavro", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"]
               if not os.path.isfile(os.path.join(args.build, f))]
    if missing:
        print("FAILED: make build left out %s" % ", ".join(missing), flush=True)
        return 1
    print("make build: the client and its icons built with the tests' packages hidden", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
