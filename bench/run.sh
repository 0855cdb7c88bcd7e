#!/usr/bin/env bash
# Times WEFT over synthetic captures of growing size and reports peak memory.
# Usage: bench/run.sh [build dir] [message counts...]
set -euo pipefail
build="${1:-build}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 300000)
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/$build/weft"
gen="$root/$build/make_capture"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-10s %-12s %-10s %-12s\n' messages bytes seconds max_rss_kb
for n in "${counts[@]}"; do
  rm -f "$work"/cap.*
  "$gen" "$n" "$work/cap.mes"
  bytes=$(stat -c %s "$work/cap.mes")
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    (cd "$work" && WEFT_DRIVE_D="$work" /usr/bin/time -f '%M' -o "$work/rss" \
      "$bin" cap quiet lists > "$work/transcript")
    rss=$(cat "$work/rss")
  else
    (cd "$work" && WEFT_DRIVE_D="$work" "$bin" cap quiet lists > "$work/transcript")
    rss=n/a
  fi
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  printf '%-10s %-12s %-10s %-12s\n' "$n" "$bytes" "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))" "$rss"
done
