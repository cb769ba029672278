#!/usr/bin/env bash
# Starts the client against the fake service the tests build, on this
# desktop: kavro_test_program (the program's own pages, commands and
# setup, with the service at https://127.0.0.1:18445 and the tests'
# authority, made at build time, as its only root) and kavro_fake_service answering as a service
# would for any e-mail address and password.  The client keeps its
# settings, token and logs in a folder of its own, removed at the end;
# the service's record of requests is printed then.
# usage: [JOBS=N] scripts/try-fake-service.sh [BUILD_DIR]   (default: build)
# Needs the tests' packages (make test-packages) and a desktop session.
# Leave the connection switch off: outside the test bed it would point
# this machine's DNS at the built-in placeholder relays.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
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
cat > "$work/replies.json" <<'JSON'
{
  "POST /api/auth/login": [{"body": {"token": "tok-try-1", "user": {"email": "you@example.com"}}}],
  "GET /api/auth/me": [{"body": {"user": {"email": "you@example.com"}}}],
  "GET /api/dns/ips": [{"body": {"client_ip": "198.51.100.7", "client_ip_status": {"is_owned_by_you": true, "is_permanent": false},
                                 "exit_hub": "ovh", "max_allowed": 3,
                                 "ips": [{"ip_address": "198.51.100.7", "label": "This machine"}]}}],
  "POST /api/dns/ips": [{"status": 201, "body": {}}],
  "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 1048576}}}],
  "GET /api/user/referral-stats": [{"body": {}}],
  "GET /api/dns/exit-path": [{"body": {"samples": [{"sent": 10, "recv": 10, "rtt": 42}]}}],
  "GET /api/client/version": [{"body": {}}],
  "POST /api/client/telemetry": [{"body": {}}]
}
JSON
pki="$build/tests/test-pki"
"$build/tests/kavro_fake_service" --address 127.0.0.1 --port 18445 --script "$work/replies.json" \
  --record "$work/requests.jsonl" --cert "$pki/server.pem" --key "$pki/server.key" --ca "$pki/ca.pem" \
  > "$work/service.json" &
service=$!
for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
[ -s "$work/service.json" ] || { echo "the fake service did not start" >&2; exit 1; }
echo "fake service: $(cat "$work/service.json"); sign in with any e-mail address and password"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  "$build/tests/kavro_test_program" --pages program --setup program --service https://127.0.0.1:18445
