#!/bin/sh
# A compiler and linker launcher that logs each step's CPU seconds:
#   cmake -DCMAKE_CXX_COMPILER_LAUNCHER=<this> -DCMAKE_CXX_LINKER_LAUNCHER=<this> ...
# appends "<user+sys> <wall> <output> <exit status>" to $KAVRO_CPU_LOG (default
# cpu-time.log in the working folder) for each step.  scripts/cpu-time-report.sh
# sums the log by source and by target.
log=${KAVRO_CPU_LOG:-cpu-time.log}
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
times=$(mktemp)
/usr/bin/time -f '%U %S %e' -o "$times" "$@"
rc=$?
read -r user sys wall <<EOT
$(tail -n 1 "$times")
EOT
rm -f "$times"
echo "$user $sys $wall $out $rc" | awk '{ printf "%.2f %.2f %s %s\n", $1 + $2, $3, $4, $5 }' >> "$log"
exit $rc
