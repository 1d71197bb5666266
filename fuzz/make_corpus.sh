#!/usr/bin/env bash
# Writes the fuzz seed corpus into DIRECTORY: small images of a tiny tree made
# by xorriso and genisoimage (plain, Rock Ridge, Joliet), an empty UDF volume
# by mkudffs, and the crafted images of make_seeds. Every ISO seed stays under
# 100 KB so that mutations run fast; a UDF volume cannot (its anchor stands at
# block 256), so the UDF seeds (udf-*) stay under the 1 MiB up to which the
# target extracts.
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
if command -v mkudffs >/dev/null; then
  # 270 blocks of 512 bytes: just past the anchor at block 256.
  truncate -s $((270 * 512)) "$out/udf-mkudffs.img"
  mkudffs --blocksize=512 --media-type=hd --label=fuzz --new-file "$out/udf-mkudffs.img" >/dev/null
fi
[ "$tools" -gt 0 ] || echo "make_corpus.sh: neither xorriso nor genisoimage found: only crafted seeds" >&2

"$make_seeds" "$out"

for seed in "$out"/*; do
  size=$(stat -c %s "$seed")
  limit=102400
  case "$(basename "$seed")" in udf-*) limit=1048576 ;; esac
  if [ "$size" -ge "$limit" ]; then
    echo "make_corpus.sh: $seed has $size bytes, more than a seed should" >&2
    exit 1
  fi
done
echo "make_corpus.sh: $(find "$out" -maxdepth 1 -type f | wc -l) seeds in $out"
