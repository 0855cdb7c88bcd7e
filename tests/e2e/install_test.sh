#!/usr/bin/env bash
# Installs WEFT into a scratch prefix, checks that the programs, the man pages
# and the manual are where they belong, and threads the sample capture with
# the installed programs: they must write exactly what examples/ holds.
# Usage: install_test.sh <cmake> <build dir> <source dir>
set -euo pipefail
cmake="$1"
build="$2"
src="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log"

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$prefix/bin/weft" ] || fail "bin/weft is not installed"
cmp "$prefix/share/man/man1/weft.1" "$src/weft.1" || fail "share/man/man1/weft.1"
cmp "$prefix/share/doc/weft/WEFT.DOC" "$src/WEFT.DOC" || fail "share/doc/weft/WEFT.DOC"
[ -x "$prefix/bin/weft-mbox" ] || fail "bin/weft-mbox is not installed"
cmp "$prefix/share/man/man1/weft-mbox.1" "$src/weft-mbox.1" || fail "share/man/man1/weft-mbox.1"

# The run sees only the drive it is given.
for v in $(compgen -e); do
  case "$v" in WEFT_DRIVE_*) unset "$v" ;; esac
done
run="$scratch/run"
mkdir "$run"
cp "$src/examples/sample.mes" "$run/"
status=0
(cd "$run" && TZ=UTC SOURCE_DATE_EPOCH=731495102 WEFT_DRIVE_D="$run" \
  "$prefix/bin/weft" sample quiet lists > sample.log) || status=$?
[ "$status" -eq 0 ] || fail "the installed weft exited with $status"
for f in sample.log sample.001 sample.tbl sample.sum; do
  cmp "$run/$f" "$src/examples/$f" || fail "$f differs from examples/$f"
done
mkdir "$run/mbox"
cp "$src/examples/sample.mes" "$run/mbox/"
"$prefix/bin/weft-mbox" "$run/mbox/sample.mes" || fail "the installed weft-mbox failed"
cmp "$run/mbox/sample.mbox" "$src/examples/sample.mbox" || fail "sample.mbox differs from examples/"
echo "installed and ran: $prefix"
