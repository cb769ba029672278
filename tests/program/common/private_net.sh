#!/bin/sh
# private_net.sh CMD [ARG]...: runs CMD in a network namespace of its own
# with only a loopback link, so that nothing it starts reaches another
# machine or meets another program's port.  A user who is not root gets a
# user namespace as well.
#
# An X server started in here has its abstract socket in this namespace,
# so it may take a display number that a server outside already uses; a
# mount namespace with a private /tmp/.X11-unix keeps its socket file from
# replacing the other server's (start it with xserver.py --namespaced).
#
# A process namespace as well: this script stays its first process, runs
# CMD as its child and exits with CMD's status, and then the kernel ends
# every process still in it.  Daemons started on the way (the accessibility
# bus and its registry, which a program finds through the X server even
# without a session bus) would otherwise outlive the run holding its output
# open, and ctest would wait for them until the entry's time limit.  CMD is
# not the first process itself: an X server tells the program that started
# it that it is ready only when that program is not process 1, so xvfb-run
# as the first process would wait for that signal for ever.
set -e
if [ "$1" != "--inside" ]; then
  set -- --net --mount --pid --fork --kill-child --mount-proc --propagation private -- "$0" --inside "$@"
  if [ "$(id -u)" = 0 ]; then exec unshare "$@"; fi
  exec unshare --map-root-user "$@"
fi
shift
ip link set lo up
# shellcheck disable=SC2174 # /tmp is there: -m applies to the one folder made
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 privatex11 /tmp/.X11-unix
set +e
"$@"
status=$?
# What CMD left running is ended here before the kernel does it with
# SIGKILL, which leaves no time to clean up: an X server keeps its lock
# file in the machine's shared /tmp, naming a process of this ended
# namespace (xvfb-run sends its server SIGTERM and leaves without waiting
# for it).  Every other process of the namespace gets SIGTERM; they have
# up to 10 seconds to end (a process that has ended but not been
# reaped yet counts as ended).
kill -TERM -1 2>/dev/null
limit=10
ticks=0
while [ "$ticks" -lt $((limit * 20)) ]; do
  running=
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    [ "$pid" = 1 ] && continue
    { read -r line < "$stat"; } 2>/dev/null || continue
    state=${line##*) }
    case "$state" in Z* | X*) ;; *) running=yes ;; esac
  done
  [ -z "$running" ] && break
  sleep 0.05
  ticks=$((ticks + 1))
done
exit $status
