#!/bin/sh
# The manual page renders through man(1) and groff without a single warning,
# and names the version the build gives the program.
# Usage: manual_test.sh MANUAL VERSION
set -eu
manual=$1
version=$2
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

if ! grep -q "^\.TH REBILL 1 [^ ]* \"rebill $version\"" "$manual"; then
  echo "the manual's .TH line does not name rebill $version:"; grep '^\.TH' "$manual"; status=1
fi
[ $status -eq 0 ] && echo "manual: renders cleanly, version $version"
exit $status
