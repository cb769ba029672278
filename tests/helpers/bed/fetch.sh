#!/usr/bin/env bash
# Unpacks the Debian packages whose installation would start services on
# the host (NetworkManager, systemd-resolved) into a cache folder, once.
# Usage: fetch.sh CACHE_DIR   (prints nothing on success; idempotent;
# safe to run from several test beds at the same time).
set -euo pipefail
cache=${1:?cache folder}
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock -w 600 9 || { echo "fetch.sh: timed out waiting for $cache/.lock" >&2; exit 1; }

stamp="$cache/.unpacked"
if [ -f "$stamp" ] && [ -x "$cache/root/usr/sbin/NetworkManager" ] \
    && [ -x "$cache/root/usr/lib/systemd/systemd-resolved" ]; then
  exit 0
fi
rm -rf "$cache/debs" "$cache/root"
mkdir -p "$cache/debs" "$cache/root"
# systemd-resolved and its private library must come from one release.
ver=$(apt-cache policy systemd-resolved | awk '/Candidate:/ {print $2}')
if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
  apt-get update -qq >&2
  ver=$(apt-cache policy systemd-resolved | awk '/Candidate:/ {print $2}')
fi
(
  cd "$cache/debs"
  # apt-get download runs as the _apt user when it can: let it write here.
  chmod 0777 .
  timeout 300 apt-get download -q network-manager "systemd-resolved=$ver" "libsystemd-shared=$ver" >&2 \
    || { apt-get update -qq >&2 && timeout 300 apt-get download -q network-manager "systemd-resolved=$ver" "libsystemd-shared=$ver" >&2; }
)
for deb in "$cache"/debs/*.deb; do
  dpkg-deb -x "$deb" "$cache/root"
done
# The bed lays the tree over /usr, so fold /lib, /bin and /sbin into it the
# way a merged-/usr system has them.
for d in lib bin sbin; do
  if [ -d "$cache/root/$d" ]; then
    mkdir -p "$cache/root/usr/$d"
    cp -a "$cache/root/$d/." "$cache/root/usr/$d/"
    rm -rf "${cache:?}/root/$d"
  fi
done
touch "$stamp"
