#!/usr/bin/env bash
# Installs the Debian packages named in the given lists (one name a line,
# '#' starts a comment) that are not installed yet.  Uses sudo when not root.
#   install-deps.sh [--authorize] LIST...
# --authorize installs nothing: where something is missing and sudo is
# needed, it asks for sudo's password now (sudo -v), so that an install
# run in the background afterwards does not prompt amid other output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
authorize=
if [ "${1:-}" = --authorize ]; then
  authorize=yes
  shift
fi
wanted=()
for list in "$@"; do
  while read -r name _; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    wanted+=("$name")
  done < "$here/$list"
done
# One query for all of them (a name dpkg does not know is simply absent).
declare -A installed=()
while read -r state name; do
  [ "$state" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ -n "$authorize" ]; then
  [ -z "$sudo" ] || sudo -v
  exit 0
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
