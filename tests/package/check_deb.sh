#!/usr/bin/env bash
# Checks the Debian package that `make deb` builds as a user meets it, on a
# Debian machine, as root: lintian finds nothing to report, the programs are
# stripped and hardened, apt-get installs the package, the installed weft
# threads the sample capture exactly as examples/ records it, the other
# programs the package holds run on it, and apt-get remove leaves no file of
# the package behind.  CI runs it after `make deb`; it changes the machine
# (it installs and removes the package), so it is not one of the CTests.
# Usage: tests/package/check_deb.sh weft_<version>_<arch>.deb
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 weft_<version>_<arch>.deb" >&2; exit 2; }
deb="$(realpath "$1")"
src="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
installed=0
# A check that fails with the package installed removes it again.
finish() {
  if [ "$installed" -eq 1 ]; then apt-get remove -y weft > /dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap finish EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
if dpkg-query -W -f='${db:Status-Status}' weft 2>/dev/null | grep -qx installed; then
  fail "weft is installed already; remove it first (apt-get remove weft)"
fi

step "lintian"
lintian --info --display-info --fail-on error,warning,info "$deb" ||
  fail "lintian reports the tags above"

step "metadata"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = weft ] || fail "the package is called $(field Package)"
[ "$(field Section)" = utils ] || fail "the section is $(field Section), not utils"
version="$(field Version)"
upstream="${version%-*}"
[[ "$version" =~ ^[0-9.]+-[0-9]+$ ]] || fail "version $version is not <version>-<revision>"
field Depends | grep -q 'libc6 (>= ' || fail "Depends does not name libc6: $(field Depends)"

step "contents"
dpkg-deb --extract "$deb" "$scratch/tree"
for path in usr/bin/weft usr/share/man/man1/weft.1.gz \
            usr/share/doc/weft/{WEFT.DOC,README.md,copyright,changelog.gz,changelog.Debian.gz} \
            usr/share/doc/weft/examples/sample.{mes,001,tbl,sum,log}; do
  [ -f "$scratch/tree/$path" ] || fail "the package lacks /$path"
done
programs=()
for program in "$scratch"/tree/usr/bin/*; do
  programs+=("$(basename "$program")")
done
echo "programs: ${programs[*]}"

step "stripped and hardened programs"
for name in "${programs[@]}"; do
  program="$scratch/tree/usr/bin/$name"
  readelf --file-header "$program" | grep -q 'Type: *DYN' || fail "$name is not PIE"
  readelf --program-headers "$program" | grep -q GNU_RELRO || fail "$name has no RELRO"
  readelf --dynamic "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "$name is not bound now"
  symbols="$(readelf --dyn-syms --wide "$program")"
  grep -q ' __stack_chk_fail@' <<< "$symbols" || fail "$name has no stack protector"
  grep -q ' __[a-z_]*_chk@' <<< "$symbols" || fail "$name calls no fortified function"
  sections="$(readelf --section-headers --wide "$program")"
  if grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<< "$sections"; then
    fail "$name is not stripped"
  fi
done

step "apt-get install"
installed=1
apt-get install -y "$deb"
excluded="see path-exclude in /etc/dpkg/dpkg.cfg.d, which keeps dpkg from installing it"
for name in "${programs[@]}"; do
  [ -x "/usr/bin/$name" ] || fail "/usr/bin/$name is not installed"
  man -aw "$name" | grep -qx "/usr/share/man/man1/$name.1.gz" ||
    fail "man -w $name does not find /usr/share/man/man1/$name.1.gz ($excluded?)"
done
[ -f /usr/share/doc/weft/WEFT.DOC ] || fail "/usr/share/doc/weft/WEFT.DOC is not installed ($excluded?)"
banner="$(/usr/bin/weft --version | tr -d '\r')"
echo "weft --version: $banner"
grep -qx "WEFT $upstream - .*" <<< "$banner" ||
  fail "weft --version prints \"$banner\", not the package's version $upstream"

step "runs on the sample"
bash "$src/tests/support/sample_products.sh" /usr/bin "$src" "$scratch" || fail "the sample run"

step "apt-get remove"
dpkg-query --listfiles weft > "$scratch/files"
apt-get remove -y weft
installed=0
state="$(dpkg-query -W -f='${db:Status-Status}' weft 2>/dev/null || true)"
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after apt-get remove, weft is $state"
# What remains of the list must be a directory that another package holds.
left=0
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query --search "$path" > /dev/null 2>&1; then
    continue
  fi
  echo "left behind: $path" >&2
  left=1
done < "$scratch/files"
[ "$left" -eq 0 ] || fail "apt-get remove left files of the package"
echo "installed, ran and removed: $(basename "$deb")"
