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
set -e
if [ "$1" != "--inside" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net --mount --propagation private -- "$0" --inside "$@"; fi
  exec unshare --net --mount --propagation private --map-root-user -- "$0" --inside "$@"
fi
shift
ip link set lo up
# shellcheck disable=SC2174 # /tmp is there: -m applies to the one folder made
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 privatex11 /tmp/.X11-unix
exec "$@"
