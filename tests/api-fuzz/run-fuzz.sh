#!/bin/sh
# Builds the service replies' fuzz target with clang's libFuzzer and runs it
# for a short while from a few seed replies.
# Usage: run-fuzz.sh SOURCE_DIR WORK_DIR SECONDS GENERATED_DIR
# (GENERATED_DIR holds kavro/build_settings.h of a configured build.)
set -eu
src=$1
work=$2
seconds=$3
gen=$4
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ is missing (scripts/packages-test-fuzz.txt)" >&2
  exit 1
fi
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
s="$src/src"
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$s" -I"$gen" \
  "$src/tests/api-fuzz/replies_fuzz.cpp" "$s/platform/json_depth.cpp" "$s/platform/ascii_text.cpp" \
  "$s/state/ipv4_address.cpp" "$s/api/json_read.cpp" "$s/api/reply_readers.cpp" "$s/watch/alert_rules.cpp" \
  "$s/watch/unicode_text.cpp" "$s/watch/exit_path_reply.cpp" "$s/watch/path_stats.cpp" \
  "$s/app/connection/replies.cpp" \
  -o "$work/replies_fuzz"
i=0
while read -r line; do
  i=$((i + 1))
  printf '%s' "$line" > "$work/corpus/seed-$i"
done < "$src/tests/api-fuzz/seeds.txt"
cd "$work"
exec ./replies_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
