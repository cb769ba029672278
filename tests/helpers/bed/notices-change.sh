#!/bin/sh
# The bed must notice when a run changes a watched file of the machine.
# The bed's /tmp is the machine's, so a file there stands in for
# /etc/resolv.conf, which is watched the same way.
f=$(mktemp)
trap 'rm -f "$f"' EXIT
echo before >"$f"
rc=0
# shellcheck disable=SC2016 # expanded by the inner shell
"$(dirname "$0")/bed.sh" plain --watch "$f" -- sh -c 'echo changed >>"$1"' sh "$f" || rc=$?
[ $rc -eq 77 ] && exit 77
if [ $rc -ne 99 ]; then
  echo "expected the bed to end with 99 after the change, got $rc" >&2
  exit 1
fi
rc=0
"$(dirname "$0")/bed.sh" plain --watch "$f" -- true || rc=$?
if [ $rc -ne 0 ]; then
  echo "an unchanged watched file must not fail the run, got $rc" >&2
  exit 1
fi
echo "the change was noticed"
