#!/usr/bin/env bash
# Runs the programs of a bin directory on the sample capture in a scratch
# directory and compares what they write with examples/: weft's products and
# transcript, weft-html's site and weft-mbox's mailbox.  The install test and the package check
# both run it on what they installed.
# Usage: sample_products.sh <bin dir> <source dir> <scratch dir>
set -euo pipefail
bin="$1"
src="$2"
run="$3/sample-run"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The run sees only the drive it is given, at the moment examples/ was made.
for v in $(compgen -e); do
  case "$v" in WEFT_DRIVE_*) unset "$v" ;; esac
done
mkdir "$run"
cp "$src/examples/sample.mes" "$run/"
status=0
(cd "$run" && TZ=UTC SOURCE_DATE_EPOCH=731495102 WEFT_DRIVE_D="$run" \
  "$bin/weft" sample quiet lists > sample.log 2> /dev/null) || status=$?
[ "$status" -eq 0 ] || fail "$bin/weft exited with $status"
for f in sample.log sample.001 sample.tbl sample.sum; do
  cmp "$run/$f" "$src/examples/$f" || fail "$f differs from examples/$f"
done

status=0
(cd "$run" && "$bin/weft-html" sample.mes) || status=$?
[ "$status" -eq 0 ] || fail "$bin/weft-html exited with $status"
for f in "$src/examples/sample.html/"*; do
  cmp "$run/sample.html/$(basename "$f")" "$f" || fail "sample.html/$(basename "$f") differs"
done

status=0
(cd "$run" && "$bin/weft-mbox" sample.mes) || status=$?
[ "$status" -eq 0 ] || fail "$bin/weft-mbox exited with $status"
cmp "$run/sample.mbox" "$src/examples/sample.mbox" || fail "sample.mbox differs from examples/"
echo "the products of $bin are those of examples/"
