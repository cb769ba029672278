#!/bin/bash
# The DNS backend's benchmark on every method, in one run (as root):
#   bench/dns_backend/run-all.sh BUILD_DIR [ROUNDS]
# Prints, per method, the median connect and disconnect times of the
# backend and of the floor (the same programs run by a shell script), and
# their ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
rounds=${2:-7}
bed="$here/../../tests/helpers/bed/bed.sh"
bench="$build/tests/kavro_dns_backend_bench"
for mode in nm resolved both plain; do
  "$bed" "$mode" --timeout 600 -- "$here/run.sh" "$bench" "$rounds"
done
