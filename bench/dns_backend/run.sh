#!/bin/bash
# One method's benchmark, run inside the test bed as root:
#   bed.sh MODE -- bench/dns_backend/run.sh BENCH_PROGRAM [ROUNDS]
# Traces one connect and one disconnect to learn which programs the backend
# runs, writes them as the floor scripts, then times both side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=$1
rounds=${2:-7}
work=$(mktemp -d /tmp/kavro-dns-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/state" "$work/trace"

for step in connect disconnect; do
  strace -ff -qq -v -s 65535 -e trace=execve,clone,clone3,vfork,fork \
    -o "$work/trace/$step" "$bench" "$step" "$work/state"
  # The traced program itself is the process whose record starts with its own execve.
  root=$(grep -l "^execve(\"$bench\"" "$work"/trace/"$step".* | head -n1 | sed 's/.*\.//')
  /usr/bin/python3 "$here/trace_floor.py" "$work/trace/$step" "$root" >"$work/floor-$step.sh"
done
"$bench" time "$work/state" "$rounds" "$work/floor-connect.sh" "$work/floor-disconnect.sh"
if [ -n "${BENCH_SHOW_FLOOR:-}" ]; then
  cat "$work/floor-connect.sh" "$work/floor-disconnect.sh"
fi
