#!/usr/bin/env bash
# Profiles one run of WEFT over the big95 bench capture with perf: the
# hottest functions and the share of each phase (samples include kernel time).
# Usage: bench/profile.sh [build dir] [perf.data path]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${1:-build}"
work="$(mktemp -d)"
data="${2:-$work/perf.data}"
trap 'rm -rf "$work"' EXIT
"$build/make_capture" --sections=20 --recaptures=30 --body-lines=3-10 --pass-every=20000 \
  230000 "$work/big95.mes" 2
cd "$work"
export SOURCE_DATE_EPOCH=700000000 TZ=UTC WEFT_DRIVE_D="$work"
start=$(date +%s%N)
"$build/weft" big95 lists quiet > /dev/null
wall_ns=$(( $(date +%s%N) - start ))
rm -f big95.0* big95.tbl big95.sum big95.m[is][gn] big95.t[oi][rn] big95.tst big95.s[iu][nb]
perf record -q -F 1999 --call-graph dwarf,32768 -o "$data" "$build/weft" big95 lists quiet \
  > /dev/null 2>&1
set +o pipefail
echo "wall (unprofiled run): $((wall_ns / 1000000)) ms"
echo
echo "hottest functions (self):"
perf report -i "$data" --no-children --sort symbol --stdio -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -25 | awk '{printf "  %7s  ", $1; for (i = 3; i <= NF; ++i) printf "%s ", $i; print ""}' | cut -c1-110
echo
echo "phases (inclusive share, estimated seconds):"
perf report -i "$data" --children --sort symbol --stdio -g none 2>/dev/null | grep -v '^#' |
  awk -v wall="$wall_ns" '
    { name = $4 }
    name == "weft::parse_message" && !("scan and parse" in p) { p["scan and parse"] = $1 }
    name == "weft::build_message_table" && !("message table build (all)" in p) { p["message table build (all)"] = $1 }
    name == "weft::remove_duplicates" && !("duplicates and Pack" in p) { p["duplicates and Pack"] = $1 }
    name == "weft::build_thread_tables" && !("thread building" in p) { p["thread building"] = $1 }
    name == "weft::build_subject_start" && !("subject start table" in p) { p["subject start table"] = $1 }
    name == "weft::write_lists" && !("lists" in p) { p["lists"] = $1 }
    name == "weft::create_output" && !("output copy" in p) { p["output copy"] = $1 }
    (name == "weft::Index_On" || name == "weft::BuildAndSetIndex") && !("index builds (all phases)" in p) { p["index builds (all phases)"] = $1 }
    name == "weft::run_setup" && !("start-up" in p) { p["start-up"] = $1 }
    name == "weft::run_cleanup" && !("clean-up" in p) { p["clean-up"] = $1 }
    END {
      for (k in p) { v = p[k]; sub("%", "", v); printf "  %-28s %6.1f%%  %6.3f s\n", k, v, v / 100 * wall / 1e9 }
    }' | sort -k1,1
