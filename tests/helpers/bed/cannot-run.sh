#!/bin/sh
# A bed that cannot come up skips its test where a developer runs it, and
# fails it in CI (CI=true), which must run every test.  Shown with the
# ordinary user, for whom the bed cannot come up (it needs root).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  # Not root: this run is the very case, and the bed says so itself.
  exec "$here/bed.sh" plain -- true
fi
# A copy the ordinary user can read, whatever the checkout's rights.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$here/bed.sh" "$dir/bed.sh"
chmod 0755 "$dir" "$dir/bed.sh"
as_user() {
  setpriv --reuid=1000 --regid=1000 --clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
rc=0
out=$(as_user CI=true "$dir/bed.sh" plain -- true 2>&1) || rc=$?
if [ $rc -ne 1 ] || ! printf '%s' "$out" | grep -q 'FAILED: the test bed needs root'; then
  echo "with CI=true: expected a failure (1), got $rc: $out" >&2
  exit 1
fi
rc=0
out=$(as_user "$dir/bed.sh" plain -- true 2>&1) || rc=$?
if [ $rc -ne 77 ]; then
  echo "without CI: expected a skip (77), got $rc: $out" >&2
  exit 1
fi
echo "skipped outside CI, failed in CI"
