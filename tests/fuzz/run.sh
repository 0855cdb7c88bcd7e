#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and AddressSanitizer, outside
# the normal build, and runs each for a bounded time from the seed corpus in
# tests/fuzz/corpus/<target>.  A crash, a leak or a hang (an input taking
# longer than the timeout) ends the script with a failure.
#   usage: tests/fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
out=build-fuzz
mkdir -p "$out"
CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -Isrc -Itests/fuzz)
mapfile -t sources < <(find src -name '*.cc' ! -name main.cc ! -name '*_main.cc' | sort)

for target in header tables; do
  echo "== building ${target}_fuzz"
  "$CXX" "${flags[@]}" "tests/fuzz/${target}_fuzz.cc" "${sources[@]}" -o "$out/${target}_fuzz"
done

for target in header tables; do
  echo "== fuzzing ${target} for ${seconds}s"
  work="$out/corpus-${target}"
  rm -rf "$work" && mkdir -p "$work"
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/${target}-" "$work" "tests/fuzz/corpus/${target}"
done
echo "fuzzing found no crash, leak or hang"
