#!/usr/bin/env bash
# Times WEFT over synthetic captures of growing size and reports peak memory.
# Usage: bench/run.sh [build dir]
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/$build/weft"
gen="$root/$build/make_capture"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-10s %-12s %-10s %-10s\n' messages bytes seconds max_rss_kb
for n in 10000 100000 300000; do
  "$gen" "$n" "$work/cap.mes"
  rm -f "$work"/cap.0* "$work"/cap.t* "$work"/cap.s* "$work"/cap.m[si]*
  bytes=$(stat -c %s "$work/cap.mes")
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" env WEFT_DRIVE_D="$work" \
    bash -c "cd '$work' && '$bin' cap quiet lists > '$work/transcript'"
  end=$(date +%s.%N)
  printf '%-10s %-12s %-10.2f %-10s\n' "$n" "$bytes" "$(echo "$end - $start" | bc)" "$(cat "$work/rss")"
done
