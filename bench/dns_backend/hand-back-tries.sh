#!/bin/bash
# Hand-backs right after a connect, each judged by who answers a lookup
# (tests/helpers/bed/bed.sh nm|both --timeout 900 -- THIS BENCH_PROGRAM [TRIES]).
# Also counts how often NetworkManager was asked to bring the connection up:
# a hand-back does that only when its reapply lost the lease's servers.
set -euo pipefail
bench=$1
tries=${2:-50}
work=$(mktemp -d /tmp/kavro-dns-tries.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$BED_LOGS/NetworkManager.log
ups() { grep -c 'op="connection-activate"' "$log" || true; }
before=$(ups)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$bench" tries "$work" "$tries" || status=$?
echo "connection brought up again $(($(ups) - before)) times"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
