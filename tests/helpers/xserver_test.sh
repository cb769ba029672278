#!/bin/sh
# Several xserver.py runs started at once each get a server of their own
# (the screen each asked for), and the command's status comes back.
# usage: xserver_test.sh XSERVER_PY
set -u
xserver=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for i in 1 2 3 4 5 6; do
  # shellcheck disable=SC2016 # expanded by the inner shell
  "$xserver" --screen "$((600 + i))x480x24" sh -c \
    'echo "$DISPLAY $(xdpyinfo | awk "/dimensions:/ {print \$2}")"; sleep 1; exit 3' \
    >"$dir/out$i" 2>"$dir/err$i" &
  echo $! >"$dir/pid$i"
done
fail=0
for i in 1 2 3 4 5 6; do
  rc=0
  wait "$(cat "$dir/pid$i")" || rc=$?
  if [ $rc -ne 3 ]; then echo "run $i: status $rc, not the command's 3: $(cat "$dir/err$i")" >&2; fail=1; fi
  if [ "$(cut -d' ' -f2 "$dir/out$i")" != "$((600 + i))x480" ]; then
    echo "run $i saw another screen: $(cat "$dir/out$i") $(cat "$dir/err$i")" >&2
    fail=1
  fi
done
displays=$(cut -d' ' -f1 "$dir"/out* | sort -u | wc -l)
if [ "$displays" -ne 6 ]; then echo "6 runs shared displays: $(cat "$dir"/out*)" >&2; fail=1; fi
[ $fail -eq 0 ] && echo "six servers side by side, each run's own"
exit $fail
