#!/bin/sh
# usage: cannot-run.sh TEST_PROGRAM
# Without root (no private mount namespace) the state files' system tests
# skip where a developer runs them and fail in CI (CI=true), which must run
# every test.  Shown with the ordinary user.
set -u
prog=$1
run() {
  if [ "$(id -u)" -ne 0 ]; then
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  else
    setpriv --reuid=1000 --regid=1000 --clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  fi
}
# A copy the ordinary user can run, whatever the build folder's rights.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$prog" "$dir/prog"
chmod 0755 "$dir" "$dir/prog"
rc=0
out=$(run CI=true "$dir/prog" 2>&1) || rc=$?
if [ $rc -eq 0 ] || ! printf '%s' "$out" | grep -q 'CI=true: the system tests must run here'; then
  echo "with CI=true: expected a failure, got $rc: $out" >&2
  exit 1
fi
rc=0
out=$(run "$dir/prog" 2>&1) || rc=$?
if [ $rc -ne 0 ] || ! printf '%s' "$out" | grep -q 'SKIPPED'; then
  echo "without CI: expected every test skipped, got $rc: $out" >&2
  exit 1
fi
echo "skipped outside CI, failed in CI"
