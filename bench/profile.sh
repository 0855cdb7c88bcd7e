#!/usr/bin/env bash
# Profiles one run of WEFT over the big95 bench capture: the wall time of each
# phase, from the moment its title line reaches a terminal, and with perf the
# hottest functions and the share of the program, the C library and the
# kernel (samples include kernel time).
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
clear_products() {
  rm -f big95.0* big95.tbl big95.sum big95.m[is][gn] big95.t[oi][rn] big95.tst big95.s[iu][nb]
}
cat big95.mes > /dev/null

# On a terminal the console shows each line as it is finished, so the time a
# title arrives is the time its phase begins.
echo "phases (wall, unprofiled run):"
python3 - "$build/weft" <<'EOF'
import os, pty, sys, time
start = time.monotonic()
marks = []
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "big95", "lists", "quiet"])
pending = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    now = time.monotonic()
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        marks.append((now, line.decode("latin-1").strip()))
os.waitpid(pid, 0)
end = time.monotonic()
titles = ["creating message table", "scanning for duplicates", "building thread tables",
          "building subject start table", "writing lists", "creating output"]
begins = [(t, text) for t, text in marks if any(text.startswith(x) for x in titles)]
begins.append((end, "(end)"))
print("  %-30s %7.1f ms" % ("start-up", (begins[0][0] - start) * 1000))
for (t, text), (t_next, _) in zip(begins, begins[1:]):
    print("  %-30s %7.1f ms" % (text.split(":")[0].strip(), (t_next - t) * 1000))
print("  %-30s %7.1f ms" % ("whole run", (end - start) * 1000))
EOF
clear_products
perf record -q -F 1999 --call-graph dwarf,32768 -o "$data" "$build/weft" big95 lists quiet \
  > /dev/null 2>&1
set +o pipefail
echo
echo "hottest functions (self):"
perf report -i "$data" --no-children --sort symbol --stdio -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -25 | awk '{printf "  %7s  ", $1; for (i = 3; i <= NF; ++i) printf "%s ", $i; print ""}' | cut -c1-110
echo
echo "share of the samples by object (program, C library, kernel):"
perf report -i "$data" --no-children --sort dso --stdio -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -10 | awk '{printf "  %7s  %s\n", $1, $2}'
