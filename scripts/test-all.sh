#!/usr/bin/env bash
# Every test of `make test`, in two lanes.
#
# Main lane: the release build with the whole machine (the page tests' npm
# install beside it), then every ctest entry.
# Sanitizer lane, started once the release build is done, at the lowest
# CPU priority: the thread-sanitizer and address-sanitizer builds, the
# service client's tests under the thread sanitizer and the unit tests
# under the address sanitizer.  The main entries spend much of their time
# waiting for events, and this lane takes the processors they leave idle.
# Its output goes to a log file, printed in full when it ends.
# Last, with the whole machine: the mascot's desktop entries under the
# address sanitizer.
#
# Called by the Makefile, which passes MAKE, JOBS, BUILD, ASAN_BUILD and
# TSAN_BUILD.  Ends with status 0 only when every step passed.
set -uo pipefail
: "${MAKE:?}" "${JOBS:?}" "${BUILD:?}" "${ASAN_BUILD:?}" "${TSAN_BUILD:?}"

# The sanitizer lane itself (this script, called again at low priority).
# Its make gets a job pool of its own: the make that called this script
# hands its pool to nobody here.
if [[ ${1:-} == --sanitizer-lane ]]; then
  unset MAKEFLAGS MFLAGS MAKELEVEL
  rc=0
  "$MAKE" -j"$JOBS" asan-build tsan-build || exit 1
  "$MAKE" tsan-run || rc=1
  "$MAKE" asan-unit-run || rc=1
  exit $rc
fi

lane_log=$ASAN_BUILD/lane.log
lane=
failed=()

stop_lane() {
  if [[ -n $lane ]] && kill -0 "$lane" 2>/dev/null; then
    # The lane runs in a process group of its own.
    kill -TERM -- "-$lane" 2>/dev/null
    wait "$lane" 2>/dev/null
  fi
}
trap stop_lane EXIT
trap 'exit 130' INT TERM

step() {
  local name=$1
  shift
  echo "== $name" >&2
  "$@" || failed+=("$name")
}

step "release build" "$MAKE" -j"$JOBS" test-build page-deps
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "== failed: ${failed[*]}" >&2
  exit 1
fi

mkdir -p "$ASAN_BUILD"
echo "== sanitizer lane started beside the tests, its output: $lane_log" >&2
set -m
nice -n 19 "$0" --sanitizer-lane > "$lane_log" 2>&1 &
lane=$!
set +m

step "tests" bash -c "cd '$BUILD' && ctest --output-on-failure -j'$JOBS'"

echo "== waiting for the sanitizer lane" >&2
wait "$lane"
lane_rc=$?
lane=
cat "$lane_log"
[[ $lane_rc -eq 0 ]] || failed+=("sanitizer lane")

step "mascot entries under the address sanitizer" "$MAKE" asan-desktop-run

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "== failed: ${failed[*]}" >&2
  exit 1
fi
echo "== every step passed" >&2
