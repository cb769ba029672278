#!/bin/bash
# One method's snapshot benchmark, run inside the test bed as root:
#   bed.sh MODE -- bench/app_snapshot/run.sh BENCH_PROGRAM [ROUNDS]
# Counts the programs one snapshot starts, with the network reads shared
# and with each question reading for itself, writes the shared one's
# programs as the floor script and times all three; first with the DNS as
# the network set it, then on the relays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
floor_tool="$here/../dns_backend/trace_floor.py"
bench=$1
rounds=${2:-15}
work=$(mktemp -d /tmp/kavro-snapshot-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/state"

# The programs one snapshot starts itself, written as a floor script.
trace() {
  local kind=$1 out=$2
  rm -rf "$work/trace" && mkdir -p "$work/trace"
  strace -ff -qq -v -s 65535 -e trace=execve,clone,clone3,vfork,fork \
    -o "$work/trace/t" "$bench" snapshot "$kind" "$work/state" >/dev/null
  local root
  root=$(grep -l "^execve(\"$bench\"" "$work"/trace/t.* | head -n1 | sed 's/.*\.//')
  /usr/bin/python3 "$floor_tool" "$work/trace/t" "$root" >"$out"
}

for when in network relays; do
  if [ "$when" = relays ]; then "$bench" connect "$work/state"; fi
  trace shared "$work/floor.sh"
  trace separate "$work/separate.sh"
  echo "$BED_MODE $when: programs per snapshot: shared $(grep -vc '^#' "$work/floor.sh"), separate $(grep -vc '^#' "$work/separate.sh")"
  if [ -n "${BENCH_SHOW_FLOOR:-}" ]; then cat "$work/floor.sh" "$work/separate.sh"; fi
  SNAPSHOT_STATE=$when "$bench" time "$work/state" "$rounds" "$work/floor.sh"
done
"$bench" disconnect "$work/state"
