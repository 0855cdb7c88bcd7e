#!/usr/bin/env bash
# Installs WEFT into a scratch prefix, checks that the programs, the man pages,
# the manual, the README and the examples are where they belong, and runs
# the installed programs on the sample capture: they must write exactly what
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
[ -x "$prefix/bin/weft-mbox" ] || fail "bin/weft-mbox is not installed"
cmp "$prefix/share/man/man1/weft-mbox.1" "$src/weft-mbox.1" || fail "share/man/man1/weft-mbox.1"
for f in WEFT.DOC README.md examples/README examples/sample.{mes,001,tbl,sum,log}; do
  cmp "$prefix/share/doc/weft/$f" "$src/$f" || fail "share/doc/weft/$f"
done

bash "$src/tests/support/sample_products.sh" "$prefix/bin" "$src" "$scratch"
echo "installed and ran: $prefix"
