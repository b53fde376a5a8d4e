#!/bin/sh
# `make deb` as a packager runs it, checked from the outside: this tree built
# twice, in two fresh folders and under the umasks 022 and 077, gives
# byte-identical packages, with folders and programs 0755 and other files 0644, every date in
# them the time of the tree's last commit (outside git, of its changelog's
# latest entry); lintian at its most demanding has nothing to say about the
# package; and both of its binaries carry the stack protector (which lintian
# no longer checks; it checks the rest of dpkg-buildflags' hardening).
# Usage: reproducible_test.sh SOURCE VERSION
set -eu
source=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# make deb in a fresh folder under the umask $2, with none of the caller's
# dates, flags or make jobserver; the package's path.
make_deb() {
  mkdir -p "$(dirname "$1")"
  umask "$2"
  env -u SOURCE_DATE_EPOCH -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    -u DEB_BUILD_MAINT_OPTIONS make -C "$source" deb BUILD="$1" JOBS=2 >"$1.log" 2>&1 ||
    { cat "$1.log" >&2; echo "FAIL: make deb BUILD=$1 failed" >&2; exit 1; }
  deb=$(ls "$1"/rebill_"$version"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "FAIL: make deb made no rebill_${version}_*.deb in $1" >&2; exit 1; }
  echo "$deb"
}
one=$(make_deb "$scratch/one" 022)
two=$(make_deb "$scratch/elsewhere/two" 077)

# -- the same bytes
if ! cmp -s "$one" "$two"; then
  fail "two builds of one tree gave different packages"
  for deb in "$one" "$two"; do
    unpacked=$scratch/x$(basename "$(dirname "$deb")")
    dpkg-deb -c "$deb" >"$unpacked.contents"
    dpkg-deb -R "$deb" "$unpacked"
  done
  diff "$scratch/xone.contents" "$scratch/xtwo.contents" | head -n 20
  diff -r "$scratch/xone" "$scratch/xtwo" | head -n 20
fi

# -- the modes Debian's, whatever the umask
dpkg-deb -c "$two" | awk '{ want = "-rw-r--r--" }
     $1 ~ /^d/ || $6 == "./usr/bin/rebill" || $6 == "./usr/libexec/rebill/rebill-print" { want = substr($1, 1, 1) "rwxr-xr-x" }
     $1 != want { print "FAIL: not " want " under umask 077: " $0; bad = 1 } END { exit bad }' ||
  failures=$((failures + 1))

# -- every date the tree's own
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  epoch=$(git -C "$source" log -1 --format=%ct)
else
  epoch=$(dpkg-parsechangelog -l "$source/doc/changelog" -STimestamp)
fi
date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
TZ=UTC0 dpkg-deb -c "$one" | awk -v date="$date" '$4 " " $5 != date { print "FAIL: not dated " date ": " $0; bad = 1 }
  END { exit bad }' || failures=$((failures + 1))

# -- lintian: no tag of any kind
lintian -E --pedantic --display-info "$one" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" ||
  { cat "$scratch/lintian.err"; fail "lintian failed or found errors"; }
if grep -q '^[A-Z]: ' "$scratch/lintian.txt"; then
  cat "$scratch/lintian.txt"
  fail "lintian has something to say about the package"
fi

# -- the stack protector in both binaries
dpkg-deb -x "$one" "$scratch/root"
for binary in usr/bin/rebill usr/libexec/rebill/rebill-print; do
  readelf --dyn-syms -W "$scratch/root/$binary" | grep -q ' __stack_chk_fail' ||
    fail "$binary is built without the stack protector"
done

if [ $failures -gt 0 ]; then exit 1; fi
echo "package: two builds give the same $(basename "$one"), lintian clean, hardened"
