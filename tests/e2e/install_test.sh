#!/usr/bin/env bash
# Installs WEFT into a scratch prefix, checks that the program, the man page,
# the manual, the README and the examples are where they belong, and threads
# the sample capture with the installed program: it must write exactly what
# examples/ holds.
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
[ -x "$prefix/bin/weft-html" ] || fail "bin/weft-html is not installed"
cmp "$prefix/share/man/man1/weft-html.1" "$src/weft-html.1" || fail "share/man/man1/weft-html.1"
for f in WEFT.DOC README.md examples/README examples/sample.{mes,001,tbl,sum,log}; do
  cmp "$prefix/share/doc/weft/$f" "$src/$f" || fail "share/doc/weft/$f"
done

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
(cd "$run" && "$prefix/bin/weft-html" sample.mes) || fail "the installed weft-html failed"
for f in "$src/examples/sample.html/"*; do
  cmp "$run/sample.html/$(basename "$f")" "$f" || fail "sample.html/$(basename "$f") differs"
done
echo "installed and ran: $prefix"
