#!/usr/bin/env bash
# Formats the C++ sources that git lists (*.cpp, *.h) with clang-format and
# the style of .clang-format at the top of the tree.
#   scripts/format.sh           rewrites the files that differ, in place
#   scripts/format.sh --check   changes nothing: prints what it would change
#                               and exits 1 when a file differs
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/packages-test-lint.txt)" >&2; exit 2; }
# The files are git's: no list (no git, or a checkout git will not read)
# is an error, not a pass.
git ls-files --error-unmatch -- '*.cpp' >/dev/null || { echo "git lists no C++ files here" >&2; exit 2; }
# Files deleted in the working tree but not yet in the index are left out.
mapfile -d '' files < <(git ls-files -z --cached -- '*.cpp' '*.h')
existing=()
for f in "${files[@]}"; do
  [ -f "$f" ] && existing+=("$f")
done
if [ "$check" -eq 0 ]; then
  [ ${#existing[@]} -eq 0 ] || printf '%s\0' "${existing[@]}" | xargs -0 -n 50 clang-format -i --style=file
  exit 0
fi
# One clang-format run names the files that differ (a warning each, at the
# first change); only those are shown as a diff.  A failure of clang-format
# itself (an unreadable style file, a file it cannot read) is no pass.
if ! report=$(printf '%s\0' "${existing[@]}" | xargs -0 -n 100 clang-format --style=file --dry-run --ferror-limit=1 2>&1); then
  printf '%s\n' "$report" >&2
  echo "clang-format failed" >&2
  exit 2
fi
mapfile -t differing < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
differ=0
for f in "${differing[@]}"; do
  [ -n "$f" ] || continue
  clang-format --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true
  differ=$((differ + 1))
done
if [ "$differ" -gt 0 ]; then
  echo "$differ of ${#existing[@]} files are not formatted; scripts/format.sh formats them" >&2
  exit 1
fi
echo "all ${#existing[@]} files are formatted"
