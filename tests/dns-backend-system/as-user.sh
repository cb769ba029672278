#!/bin/sh
# Runs a test program inside the test bed as its unprivileged user, passing
# on the bed's variables (the bed's own as-user.sh starts from an empty
# environment).
exec "$BED_AS_USER" env $(env | grep '^BED_') "$@"
