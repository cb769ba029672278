#!/bin/sh
# from_private_folder.sh PROGRAM [ARG]...: runs PROGRAM from a copy that no
# other account could replace, wherever the checkout lies: launch at login
# refuses a program below a folder that every account can write to (/tmp)
# or that another account owns.  The copy lies in a 0700 folder on a tmpfs
# over /mnt, in a mount namespace of its own, so the machine's /mnt is
# never touched.
#
# In a user namespace (private_net.sh run by a user who is not root) the
# machine's root shows as an account of no name ("nobody"), so / itself
# is another account's: the program then gets a root of its own, a tmpfs
# of the namespace's root that holds the machine's folders and the copy.
set -e
if [ "$1" != "--inside" ]; then
  exec unshare --mount --propagation private -- "$0" --inside "$@"
fi
shift
program=$1
shift
here=$(pwd)
mount -t tmpfs -o mode=0755,size=256m kavro-program /mnt
place=/mnt/kavro-program
owner=$(stat -c %u /)
if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
  for path in /* /.[!.]*; do
    name=${path#/}
    if [ "$name" = mnt ] || [ "$name" = '.[!.]*' ]; then
      continue
    elif [ -L "$path" ]; then
      ln -s "$(readlink "$path")" "/mnt/$name"
    elif [ -d "$path" ]; then
      mkdir "/mnt/$name"
      mount --rbind "$path" "/mnt/$name"
    fi
  done
  mkdir /mnt/mnt /mnt/.old-root
  cd /mnt
  pivot_root . .old-root
  place=/kavro-program
fi
mkdir -m 0700 "$place"
cp "$program" "$place/"
cd "$here"
exec "$place/${program##*/}" "$@"
