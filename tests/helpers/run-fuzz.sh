#!/bin/sh
# Runs a libFuzzer target for a short while from seed inputs (one hex
# string a line).  Usage: run-fuzz.sh PROGRAM SEEDS WORK_DIR SECONDS
set -eu
prog=$1
seeds=$2
work=$3
seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus"
python3 - "$seeds" "$work/corpus" <<'PY'
import sys
with open(sys.argv[1]) as seeds:
    for i, line in enumerate((l.strip() for l in seeds if l.strip()), 1):
        with open("%s/seed-%d" % (sys.argv[2], i), "wb") as out:
            out.write(bytes.fromhex(line))
PY
cd "$work"
exec "$prog" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
