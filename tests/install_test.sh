#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and checks that the installed
# tool works on its own and prints what the build tree's binary prints, and
# that the installed manual page renders without warnings.
# Usage: install_test.sh BUILD_DIR SAMPLE_IMAGE
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR SAMPLE_IMAGE}
sample=${2:?usage: install_test.sh BUILD_DIR SAMPLE_IMAGE}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" || {
  cat "$prefix/install.log" >&2
  fail "cmake --install $build --prefix $prefix"
}

binary=$prefix/bin/quorvel
page=$prefix/share/man/man1/quorvel.1.gz
[ -x "$binary" ] || fail "no executable $binary"
[ -f "$page" ] || fail "no manual page $page"
[ -f "$prefix/share/doc/quorvel/copyright" ] || fail "no copyright file"

# gzip -n leaves the header's time stamp (bytes 4 to 7) zero.
[ "$(od -An -tx1 -j4 -N4 "$page" | tr -d ' ')" = 00000000 ] || fail "the manual page is compressed with a time stamp"

# The installed binary must behave like the one it was installed from, with
# the same output and the same exit status, also when a run fails.
compare() {
  local expected actual expected_status=0 actual_status=0
  expected=$("$build/quorvel" "$@" 2>&1) || expected_status=$?
  actual=$("$binary" "$@" 2>&1) || actual_status=$?
  [ "$expected" = "$actual" ] || fail "quorvel $* prints differently when installed"
  [ "$expected_status" = "$actual_status" ] || fail "quorvel $* exits with $actual_status installed, $expected_status built"
  [ -n "$expected" ] || fail "quorvel $* printed nothing"
}
compare -f "$sample" -d
compare -f "$sample" -d -p -l -v
compare -h
compare -f "$prefix/no-such-image.iso" -d

# Render the page as man would and treat every warning as a failure. The C
# locale keeps a missing locale from adding warnings of its own.
if command -v man >/dev/null 2>&1; then
  rendered=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>"$prefix/warnings")
elif command -v groff >/dev/null 2>&1; then
  rendered=$(gzip -dc "$page" | LC_ALL=C groff -ww -man -Tascii -P-cbu 2>"$prefix/warnings")
else
  echo "SKIP: neither man nor groff is installed, the manual page was not rendered"
  exit 77
fi
if [ -s "$prefix/warnings" ]; then
  cat "$prefix/warnings" >&2
  fail "the installed manual page renders with warnings"
fi
grep -q 'list, inspect and extract ISO 9660 images' <<<"$rendered" || fail "the rendered page has no NAME line"
grep -q 'EXIT STATUS' <<<"$rendered" || fail "the rendered page has no EXIT STATUS section"

echo "PASS: installed into $prefix and ran $binary"
