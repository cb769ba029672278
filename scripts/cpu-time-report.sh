#!/bin/sh
# Sums a log of scripts/cpu-time-launcher.sh: the total CPU seconds, then
# the costliest steps and the costliest targets.  [log] [rows]
# A step run more than once (a rebuild after a failure) counts once, its
# last successful run.
log=${1:-cpu-time.log}
rows=${2:-30}
steps=$(mktemp)
trap 'rm -f "$steps"' EXIT
awk '$4 == "" || $4 == 0 { last[$3] = $0 } END { for (s in last) print last[s] }' "$log" > "$steps"
log=$steps
awk '{ cpu += $1; n++ } END { printf "%d steps, %.0f CPU s\n", n, cpu }' "$log"
echo "-- steps"
sort -rn "$log" | head -n "$rows"
echo "-- targets"
awk '{ t = $3; if (match(t, /[^\/]+\.dir\//)) t = substr(t, RSTART, RLENGTH - 5); else sub(/.*\//, "", t)
       cpu[t] += $1; n[t]++ }
     END { for (t in cpu) printf "%8.1f %3d %s\n", cpu[t], n[t], t }' "$log" | sort -rn | head -n "$rows"
