#!/bin/bash
# The app-state snapshot's benchmark on every resolver method (as root):
#   bench/app_snapshot/run-all.sh BUILD_DIR [ROUNDS]
# Prints, per method and DNS state, how many programs one snapshot starts
# (network reads shared, and each question reading for itself) and the
# median times of both against the floor: the shared snapshot's programs
# run by a shell script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
rounds=${2:-15}
bed="$here/../../tests/helpers/bed/bed.sh"
bench="$build/tests/kavro_snapshot_bench"
for mode in nm resolved both plain; do
  "$bed" "$mode" --timeout 600 -- "$here/run.sh" "$bench" "$rounds"
done
