#!/bin/sh
# The manual page renders through man(1) and groff without a single warning,
# passes mandoc's lint (lines within 80 bytes among it), names the version
# the build gives the program, says where to report problems, and describes
# every option that the program's --help lists.
# Usage: manual_test.sh MANUAL VERSION PROGRAM
set -eu
manual=$1
version=$2
program=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" >"$scratch/man.txt" 2>"$scratch/man.err" || status=1
if [ -s "$scratch/man.err" ]; then
  echo "man -l warned:"; cat "$scratch/man.err"; status=1
fi
grep -q '^NAME' "$scratch/man.txt" || { echo "man -l rendered no NAME section"; status=1; }

groff -man -Tutf8 -ww -z "$manual" 2>"$scratch/groff.err" || status=1
if [ -s "$scratch/groff.err" ]; then
  echo "groff -ww warned:"; cat "$scratch/groff.err"; status=1
fi

if ! mandoc -Tlint "$manual" >"$scratch/mandoc.txt" 2>&1 || [ -s "$scratch/mandoc.txt" ]; then
  echo "mandoc -Tlint found fault:"; cat "$scratch/mandoc.txt"; status=1
fi

if ! grep -q "^\.TH REBILL 1 [^ ]* \"rebill $version\"" "$manual"; then
  echo "the manual's .TH line does not name rebill $version:"; grep '^\.TH' "$manual"; status=1
fi

# REPORTING BUGS gives a mail address.
sed -n '/^REPORTING BUGS/,/^[A-Z]/p' "$scratch/man.txt" >"$scratch/bugs.txt"
grep -q '[^ <]@[^ >]*\.' "$scratch/bugs.txt" || { echo "no REPORTING BUGS section with an address"; status=1; }

# Each option of --help ("  -h, --help  ...") in the OPTIONS section's source.
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manual" >"$scratch/options.roff"
"$program" --help | awk '/^  -/ { for (i = 1; i <= NF && $i ~ /^-/; i++) { o = $i; sub(/,$/, "", o); print o } }' \
  >"$scratch/options.txt"
[ -s "$scratch/options.txt" ] || { echo "rebill --help lists no option"; status=1; }
while read -r option; do
  roff=$(printf '%s\n' "$option" | sed 's/-/\\-/g')
  grep -qF -- "$roff" "$scratch/options.roff" || { echo "the manual's OPTIONS do not describe $option"; status=1; }
done <"$scratch/options.txt"

[ $status -eq 0 ] && echo "manual: renders cleanly, version $version, every option described"
exit $status
