#!/usr/bin/env bash
# side-by-side.sh MAKE TARGET... : runs `MAKE TARGET` for every target at
# once, each into a log of its own, and prints each log whole as soon as
# its run ends (so that the outputs do not interleave); fails if any run
# failed.  The runs join the calling make's jobserver, where it has one,
# rather than starting one of their own.
set -uo pipefail
make_cmd=$1
shift
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A target_of=()
for target in "$@"; do
  $make_cmd --no-print-directory "$target" >"$logs/$target.log" 2>&1 &
  target_of[$!]=$target
done
failed=()
while ((${#target_of[@]} > 0)); do
  wait -n -p ended
  rc=$?
  target=${target_of[$ended]}
  unset "target_of[$ended]"
  cat "$logs/$target.log"
  ((rc == 0)) || failed+=("$target")
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
