#!/bin/sh
# private_net_xvfb_run.sh PRIVATE_NET: the benchmarks' way in, xvfb-run
# (which waits for its X server's ready signal) straight inside the
# private network, then a session bus; and once the namespace has ended,
# no lock file of its X server left in the machine's /tmp, where it would
# name a process of the ended namespace and keep its display number taken.
out=$("$1" xvfb-run -a -n 990 -s "-screen 0 640x480x24" dbus-run-session -- xdpyinfo)
status=$?
printf '%s\n' "$out"
[ "$status" = 0 ] || exit "$status"
display=$(printf '%s\n' "$out" | sed -n 's/^name of display: *:\([0-9][0-9]*\).*/\1/p')
if [ -z "$display" ]; then
  echo "xdpyinfo named no display"
  exit 1
fi
lock=/tmp/.X$display-lock
if [ -e "$lock" ]; then
  echo "the X server of the ended namespace left $lock (process $(tr -d ' ' < "$lock"))"
  rm -f "$lock"
  exit 1
fi
echo "no lock file left for display :$display"
