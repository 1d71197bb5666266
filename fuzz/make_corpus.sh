#!/usr/bin/env bash
# Writes the fuzz seed corpus into DIRECTORY: small images of a tiny tree made
# by xorriso and genisoimage (plain, Rock Ridge, Joliet), and the crafted images
# of make_seeds. Every seed stays under 100 KB so that mutations run fast.
# Usage: fuzz/make_corpus.sh DIRECTORY [MAKE_SEEDS_PROGRAM]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: make_corpus.sh DIRECTORY [MAKE_SEEDS_PROGRAM]}"
make_seeds="${2:-$here/../build-fuzz/fuzz/make_seeds}"

mkdir -p "$out"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/docs/sub/deeper" "$tree/bare"
printf 'hello\n' >"$tree/readme.txt"
head -c 3000 /dev/zero | tr '\0' 'q' >"$tree/docs/guide.txt"
printf 'note\n' >"$tree/docs/sub/note.txt"
printf 'deep\n' >"$tree/docs/sub/deeper/leaf.txt"
: >"$tree/empty.dat"
ln "$tree/readme.txt" "$tree/docs/hardlink.txt"

tools=0
if command -v xorriso >/dev/null; then
  tools=$((tools + 1))
  for variant in plain:"" rr:"-R" joliet:"-J" rr-joliet:"-R -J"; do
    name="${variant%%:*}"
    # shellcheck disable=SC2086 # the options are separate words on purpose
    xorriso -as mkisofs -quiet ${variant#*:} -no-pad -o "$out/xorriso-$name.iso" "$tree" 2>/dev/null
  done
fi
if command -v genisoimage >/dev/null; then
  tools=$((tools + 1))
  for variant in plain:"" rr:"-R" joliet:"-J" rr-joliet-deep:"-R -J -D"; do
    name="${variant%%:*}"
    # shellcheck disable=SC2086
    genisoimage -quiet ${variant#*:} -no-pad -o "$out/genisoimage-$name.iso" "$tree" 2>/dev/null
  done
fi
[ "$tools" -gt 0 ] || echo "make_corpus.sh: neither xorriso nor genisoimage found: only crafted seeds" >&2

"$make_seeds" "$out"

for seed in "$out"/*; do
  size=$(stat -c %s "$seed")
  if [ "$size" -ge 102400 ]; then
    echo "make_corpus.sh: $seed has $size bytes, more than a seed should" >&2
    exit 1
  fi
done
echo "make_corpus.sh: $(find "$out" -maxdepth 1 -type f | wc -l) seeds in $out"
