#!/bin/sh
# Builds the parsers' fuzz target with clang's libFuzzer and runs it for a
# short while from the seed answers.  Usage: run-fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -eu
src=$1
work=$2
seconds=$3
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ is missing (scripts/packages-test-fuzz.txt)" >&2
  exit 1
fi
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/src" "$src/tests/dns-fuzz/parsers_fuzz.cpp" "$src/src/platform/dns_wire_format.cpp" \
  "$src/src/dns/net_queries_parse.cpp" "$src/src/dns/command_runner_text.cpp" "$src/src/platform/ascii_text.cpp" \
  "$src/src/state/dns_backup.cpp" "$src/src/state/strict_json.cpp" "$src/src/platform/json_depth.cpp" "$src/src/state/dns_address.cpp" \
  -o "$work/parsers_fuzz"
i=0
while read -r hex; do
  i=$((i + 1))
  python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "$hex" > "$work/corpus/seed-$i"
done < "$src/tests/dns-fuzz/seeds.txt"
cd "$work"
exec ./parsers_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
