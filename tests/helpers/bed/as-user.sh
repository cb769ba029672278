#!/bin/sh
# Runs a command inside the test bed as the unprivileged user (uid 1000),
# with a clean environment: what an ordinary desktop session would pass.
# usage: as-user.sh CMD [ARG...]   (extra variables: as-user.sh env A=B CMD)
exec setpriv --reuid=1000 --regid=1000 --clear-groups \
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="${BED_HOME:-/}" LANG=C.UTF-8 \
  "$@"
