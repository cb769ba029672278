#!/bin/sh
# Runs RUNNER PROGRAM [ARG...] inside the bed as a suite's desktop-user
# entries do, with PROGRAM reached only through a folder that only root
# may enter, and from there: a build inside a clone under a home folder
# of mode 0700 (root's, and a new user's on Debian 12).
# usage: private-folder.sh RUNNER PROGRAM [ARG...]
set -eu
runner=$1 program=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 0700 "$dir"
ln -s "$program" "$dir/$(basename "$program")"
cd "$dir"
"$runner" "$dir/$(basename "$program")" "$@"
