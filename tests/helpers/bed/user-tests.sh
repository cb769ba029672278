#!/bin/sh
# Runs a test program inside the bed as the ordinary user, with only the
# bed's variables in a clean environment.  The program is copied to the
# user's home first: the build folder may not be readable by that user.
# usage: user-tests.sh [--break-mktemp] PROGRAM [ARG...]
#   --break-mktemp  makes /usr/bin/mktemp unusable for everyone in the bed
#                   (dash then ends with 127), to fail the rewrite script inside.
set -eu
if [ "$1" = --break-mktemp ]; then
  mount --bind /dev/null /usr/bin/mktemp
  shift
fi
program=$1
shift
copy="$BED_HOME/$(basename "$program")"
cp "$program" "$copy"
chown "$BED_USER_UID" "$copy"
set --  "$copy" "$@"
for v in $(env | grep '^BED_' | cut -d= -f1); do
  eval "set -- \"$v=\$$v\" \"\$@\""
done
exec "$BED_AS_USER" env "$@"
