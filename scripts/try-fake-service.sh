#!/usr/bin/env bash
# Starts the client against the fake service the tests build, on this
# desktop: kavro_test_program (the program's own pages, commands and
# setup, with the service at https://127.0.0.1:18445 and the tests'
# authority, made at build time, as its only root) and kavro_fake_service
# with its signed-in preset: any e-mail address and password sign in to an
# account with a paid plan, registered addresses and exit hubs to choose
# from.  The client keeps its settings, token and logs in a folder of its
# own, removed at the end; the service's record of requests is printed
# then.
# usage: [JOBS=N] scripts/try-fake-service.sh [BUILD_DIR]   (default: build)
# Needs the tests' packages (make test-packages) and a desktop session.
# Leave the connection switch off: outside the test bed it would point
# this machine's DNS at the built-in placeholder relays.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
me=$(id -un 2>/dev/null) || me="uid $(id -u)"
# Who owns a file: a name, or the uid where it names no account.
owner() {
  local name
  name=$(stat -c %U "$1")
  if [ "$name" = UNKNOWN ]; then name="uid $(stat -c %u "$1")"; fi
  echo "$name"
}
mine() { [ "$(stat -c %u "$1")" = "$(id -u)" ]; }
# Why the service cannot start, and what to do: one sentence.
cannot_start() {
  echo "the fake service cannot start: $1" >&2
  exit 1
}
# Another account's build: $1 says what of it is in the way.
another_build() {
  cannot_start "$1: run this script as $(owner "$build"), or give it a build folder of your own: $0 \"\$HOME/kavro-build\"."
}
if [ -e "$build" ] && [ ! -w "$build" ]; then
  if mine "$build"; then
    cannot_start "the build folder $build is yours but its mode ($(stat -c %a "$build")) does not let you write to it: chmod u+rwx $build, then run this script again."
  fi
  another_build "the build in $build belongs to $(owner "$build") and $me cannot write to it"
fi
cmake -S . -B "$build" -DKAVRO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target kavro_test_program kavro_fake_service -j"${JOBS:-$(nproc)}"

work=$(mktemp -d)
service=""
cleanup() {
  set +e
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null
    wait "$service" 2>/dev/null
  fi
  if [ -s "$work/requests.jsonl" ]; then
    echo "requests the service read:"
    cat "$work/requests.jsonl"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
pki="$build/tests/test-pki"
# The authority and the service's key are made at build time by whoever
# built, the key readable by that account alone.
for file in "$pki/server.pem" "$pki/server.key" "$pki/ca.pem"; do
  if [ ! -e "$file" ]; then
    cannot_start "$file is missing: make the authority again with cmake --build $build --target kavro_test_program, then run this script again."
  fi
  if [ -r "$file" ]; then continue; fi
  if mine "$file"; then
    cannot_start "$file is yours but its mode ($(stat -c %a "$file")) does not let you read it: chmod 600 $file, then run this script again."
  fi
  if ! mine "$build"; then
    another_build "$file belongs to $(owner "$file") (mode $(stat -c %a "$file")), and the build in $build to $(owner "$build")"
  fi
  if [ -w "$pki" ] && [ -w "$(dirname "$pki")" ]; then
    remove="rm -rf $pki"
  else
    remove="as $(owner "$pki"): sudo rm -rf $pki"
  fi
  cannot_start "$file belongs to $(owner "$file") (mode $(stat -c %a "$file")), though the build in $build is yours: remove the authority ($remove) and run this script again, whose build makes it anew."
done
"$build/tests/kavro_fake_service" --address 127.0.0.1 --port 18445 --preset signed-in \
  --record "$work/requests.jsonl" --cert "$pki/server.pem" --key "$pki/server.key" --ca "$pki/ca.pem" \
  > "$work/service.json" &
service=$!
# Until it says where it listens, or ends.
while [ ! -s "$work/service.json" ] && kill -0 "$service" 2>/dev/null; do sleep 0.1; done
if [ ! -s "$work/service.json" ]; then
  status=0
  wait "$service" || status=$?
  service=""
  echo "the fake service ended before it listened (status $status); its own words are above" >&2
  exit 1
fi
echo "fake service: $(cat "$work/service.json"); sign in with any e-mail address and password"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  "$build/tests/kavro_test_program" --pages program --setup program --service https://127.0.0.1:18445
