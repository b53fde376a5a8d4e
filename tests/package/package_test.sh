#!/bin/sh
# The install rules and the Debian package, checked from the outside:
# `cmake --install` with DESTDIR puts the program, the manual and the examples
# and the print helper under the prefix; cpack's package has Depends worked
# out from both binaries and the helper's font, cups as Suggests, the manual,
# the changelog of this version and a machine-readable copyright file, and
# the binary extracted from it runs; the program itself links no printing
# library. The Maintainer's address is the one the manual's REPORTING BUGS
# names, and another REBILL_MAINTAINER changes both.
# Usage: package_test.sh BUILD VERSION
set -eu
build=$1
version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# -- cmake --install with DESTDIR and a prefix
DESTDIR="$scratch/dest" cmake --install "$build" --prefix /opt/rebill >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }
for f in bin/rebill libexec/rebill/rebill-print share/man/man1/rebill.1 share/doc/rebill/copyright share/doc/rebill/README.md \
         share/doc/rebill/changelog share/doc/rebill/examples/JAN24.BLL; do
  [ -f "$scratch/dest/opt/rebill/$f" ] || fail "cmake --install left out $f"
done
[ -x "$scratch/dest/opt/rebill/bin/rebill" ] || fail "the installed program is not executable"
[ ! -e /opt/rebill/bin/rebill ] || [ -e "$scratch/dest/opt/rebill/bin/rebill" ] || fail "DESTDIR ignored"
# The installed manual names the print helper and the examples where this prefix put them.
manual=$scratch/dest/opt/rebill/share/man/man1/rebill.1
for named in '/opt/rebill/libexec/rebill/rebill\-print' '/opt/rebill/share/doc/rebill/examples/'; do
  grep -qxF ".I $named" "$manual" || fail "the manual installed under /opt/rebill does not name $named"
done
! grep -n '/usr/libexec\|/usr/share/doc' "$manual" || fail "the manual installed under /opt/rebill names /usr"

# -- the Debian package
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/rebill_"$version"_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "no rebill_${version}_*.deb made"; ls -R "$scratch/pkg" 2>/dev/null | head
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
# The terminal library, the C library and the print helper's libraries and
# font always; beyond them, the package of every shared library the program
# or the helper needs.
for lib in libtinfo6 libc6 libcups2 libcairo2 libfontconfig1 fonts-dejavu-core; do
  echo "$depends_names" | grep -qxF "$lib" || fail "Depends lacks $lib"
done
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for soname in $(needed "$build/rebill") $(needed "$build/rebill-print"); do
  path=$(ldconfig -p | awk -v so="$soname" '$1 == so { print $NF; exit }')
  [ -n "$path" ] || { fail "no path for $soname"; continue; }
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
  echo "$depends_names" | grep -qxF "$owner" || fail "Depends lacks $owner (for $soname)"
done
[ "$(dpkg-deb -f "$deb" Suggests)" = "cups" ] || fail "Suggests is not cups"
for soname in $(needed "$build/rebill"); do
  case $soname in libcups* | libcairo* | libfontconfig*) fail "the program itself links $soname" ;; esac
done
[ "$(dpkg-deb -f "$deb" Package)" = "rebill" ] || fail "Package is not rebill"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
dpkg-deb -c "$deb" >"$scratch/contents"
for f in ./usr/bin/rebill ./usr/libexec/rebill/rebill-print ./usr/share/man/man1/rebill.1.gz ./usr/share/doc/rebill/copyright \
         ./usr/share/doc/rebill/changelog.gz ./usr/share/doc/rebill/examples/JAN24.BLL; do
  grep -q " $f\$" "$scratch/contents" || fail "the package lacks $f"
done
dpkg-deb -x "$deb" "$scratch/root"
answer=$("$scratch/root/usr/bin/rebill" --version) || fail "the extracted program failed"
[ "$(printf '%s\n' "$answer" | head -n 1)" = "rebill $version" ] || fail "the extracted program said \"$answer\""
copyright=$scratch/root/usr/share/doc/rebill/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -qx "License: Expat" "$copyright" || fail "the copyright file names no Expat (MIT) licence"
gzip -dc "$scratch/root/usr/share/man/man1/rebill.1.gz" | cmp -s - "$source/doc/rebill.1" ||
  fail "the packaged manual is not doc/rebill.1"
gzip -dc "$scratch/root/usr/share/doc/rebill/changelog.gz" | cmp -s - "$source/doc/changelog" ||
  fail "the packaged changelog is not doc/changelog"
[ "$(dpkg-parsechangelog -l "$source/doc/changelog" -SVersion)" = "$version" ] ||
  fail "the changelog's latest entry is not for $version"

# -- one address for the Maintainer and for reporting problems
address=$(dpkg-deb -f "$deb" Maintainer | sed -n 's/.*<\(.*\)>.*/\1/p')
[ -n "$address" ] || fail "the Maintainer field has no address"
bugs_address() { sed -n '/^\.SH REPORTING BUGS/,/^\.SH /s/^\.MT //p' "$1"; }
[ "$(bugs_address "$source/doc/rebill.1")" = "$address" ] ||
  fail "the manual's REPORTING BUGS names $(bugs_address "$source/doc/rebill.1"), not the Maintainer's $address"
cmake -S "$source" -B "$scratch/other" -DREBILL_TESTS=OFF -DREBILL_HARDENING=OFF \
  "-DREBILL_MAINTAINER=A Packager <packager@example.net>" >"$scratch/other.log" 2>&1 ||
  { cat "$scratch/other.log"; fail "configuring with another REBILL_MAINTAINER failed"; }
[ "$(bugs_address "$scratch/other/doc/rebill.1")" = "packager@example.net" ] ||
  fail "another REBILL_MAINTAINER does not reach the installed manual's REPORTING BUGS"
grep -q 'A Packager <packager@example.net>' "$scratch/other/CPackConfig.cmake" ||
  fail "another REBILL_MAINTAINER does not reach the package's Maintainer"
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' "$scratch/contents" ||
  failures=$((failures + 1))
# Folders and the two programs 0755, every other file 0644.
awk '{ want = "-rw-r--r--" }
     $1 ~ /^d/ || $6 == "./usr/bin/rebill" || $6 == "./usr/libexec/rebill/rebill-print" { want = substr($1, 1, 1) "rwxr-xr-x" }
     $1 != want { print "FAIL: not " want ": " $0; bad = 1 } END { exit bad }' "$scratch/contents" ||
  failures=$((failures + 1))

if [ $failures -gt 0 ]; then exit 1; fi
echo "package: rebill $version, install and .deb as expected"
