#!/bin/sh
# private_net.sh CMD [ARG]...: runs CMD in a network namespace of its own
# with only a loopback link, so that nothing it starts reaches another
# machine or meets another program's port.  A user who is not root gets a
# user namespace as well.
set -e
if [ "$1" != "--inside" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net -- "$0" --inside "$@"; fi
  exec unshare --net --map-root-user -- "$0" --inside "$@"
fi
shift
ip link set lo up
exec "$@"
