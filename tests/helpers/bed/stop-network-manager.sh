#!/bin/sh
# Runs CMD [ARG...] inside the bed (as root) after stopping the bed's
# NetworkManager, as while it restarts: its record of the devices stays in
# /run/NetworkManager, nmcli answers that it is not running.
# usage: stop-network-manager.sh CMD [ARG...]
set -eu
nm_pid() {
  for d in /proc/[0-9]*; do
    if [ "$(cat "$d/comm" 2>/dev/null)" = NetworkManager ]; then
      basename "$d"
      return
    fi
  done
}
pid=$(nm_pid)
[ -n "$pid" ] || { echo "no NetworkManager in this bed" >&2; exit 1; }
kill -TERM "$pid"
n=0
while [ -n "$(nm_pid)" ]; do
  n=$((n + 1))
  [ $n -lt 200 ] || { echo "NetworkManager did not stop" >&2; exit 1; }
  sleep 0.1
done
exec "$@"
