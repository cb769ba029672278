#!/usr/bin/env bash
# Runs one language's checker over every file of that language that git
# lists, wherever it lies in the tree:
#   scripts/lint.sh js       ESLint (from tests/program/pages' npm packages)
#   scripts/lint.sh python   flake8
#   scripts/lint.sh shell    shellcheck (*.sh and scripts with a sh/bash #!)
#   scripts/lint.sh cpp      cppcheck over src/ (bugs, not style)
# Their settings: eslint.config.js (tests/program/pages), .flake8,
# .shellcheckrc, tests/lint/cppcheck-suppressions.txt.
# The C++ formatting check is scripts/format.sh --check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Git's files (tracked or staged) that are in the working tree, NUL-separated.
listed() {
  local f
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && printf '%s\0' "$f"
  done < <(git ls-files -z --cached -- "$@")
}

needs() { # needs PROGRAM WHERE-FROM
  [ -x "$1" ] || command -v "$1" >/dev/null || { echo "$1 is missing: $2" >&2; exit 2; }
}

# Runs CHECKER... over the files read from standard input.
over_files() {
  local files=()
  mapfile -d '' files
  # The tree has files of every language: none means git listed nothing.
  [ ${#files[@]} -gt 0 ] || { echo "no files to check: does git list the tree's files?" >&2; return 2; }
  "$@" "${files[@]}"
  echo "${#files[@]} files checked"
}

case "${1:-}" in
  js)
    # ESLint and its settings live with the page tests' npm packages.
    config=$(git ls-files -- '*eslint.config.js' | head -n 1)
    [ -n "$config" ] || { echo "no eslint.config.js in git's list" >&2; exit 2; }
    eslint=$(dirname "$config")/node_modules/.bin/eslint
    needs "$eslint" "npm ci in $(dirname "$config") (make test runs it)"
    listed '*.js' ':!:**/node_modules/**' | over_files "$eslint" --config "$config" --max-warnings 0
    ;;
  python)
    /usr/bin/python3 -c 'import flake8' 2>/dev/null \
      || { echo "flake8 is missing: scripts/packages-test-lint.txt (make test installs it)" >&2; exit 2; }
    listed '*.py' | over_files /usr/bin/python3 -m flake8
    ;;
  shell)
    needs shellcheck "scripts/packages-test-lint.txt (make test installs it)"
    {
      listed '*.sh'
      # Scripts without the suffix that start sh or bash.
      while IFS= read -r -d '' f; do
        case "${f##*/}" in *.*) continue ;; esac
        head -n 1 -- "$f" | grep -qE '^#!.*[/ ](ba)?sh( |$)' && printf '%s\0' "$f"
      done < <(listed)
    } | over_files shellcheck
    ;;
  cpp)
    needs cppcheck "scripts/packages-test-lint.txt (make test installs it)"
    # Warnings, performance and portability, not style.  co_return and
    # co_await read as return and a plain expression: the analyser does
    # not know coroutines and would take every one for a function that
    # ends without a value.  A finding fails the check.
    listed 'src/*.cpp' | over_files cppcheck --std=c++20 --language=c++ --library=gtk -I src \
      --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet \
      --suppressions-list=tests/lint/cppcheck-suppressions.txt '-Dco_return=return' '-Dco_await=' \
      --template='{file}:{line}: {severity} ({id}): {message}' -j "$(nproc)"
    ;;
  *)
    echo "usage: $0 js|python|shell|cpp" >&2
    exit 2
    ;;
esac
