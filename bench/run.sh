#!/usr/bin/env bash
# Benchmark of quorvel against other ISO 9660 readers: extraction of an image
# of big files, of one very large (multi-extent) file and of many small files
# (also with Rock Ridge and Joliet), the same from a pipe, listing of the
# small-file image, the big and small trees made of text and compressed
# with zisofs, and the check of the big files against an md5sum.txt and
# xorriso's MD5 tags (--verify). A small program (bench/limit.c) that only
# writes the files, given their list beforehand, is the floor that extraction
# is measured against. Each tool's output is checked before its time counts; the
# goals are judged at the end against peers timed in the same run. Usage and
# method: bench/README.md.
set -euo pipefail

BENCH_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(dirname "$BENCH_SOURCE_DIR")

QUORVEL=${QUORVEL:-$REPO_ROOT/build/quorvel}
BENCH_DIR=${BENCH_DIR:-/tmp/quorvel-bench}
SCALE=quick
CHECK_ONLY=0
RUNS=5
WARMUP=1
ONLY=""

# Bump when the way workloads are generated changes, so cached images are rebuilt.
readonly WORKLOAD_VERSION=2
readonly PEERS=(7z bsdtar xorriso isoinfo)
readonly PIPE_READERS=(quorvel bsdtar 7z xorriso)
readonly LISTERS=(quorvel isoinfo bsdtar 7z)
# rr is the small tree again, with Rock Ridge and Joliet, and udf the same tree
# as a UDF bridge image; both are made after small. zbig and zsmall have the
# shapes of big and small, with text that compresses, in images whose files
# xorriso compresses with zisofs (random data it would leave as it is).
# sums and md5 are the big tree with an md5sum.txt of every file, made by
# xorriso -as mkisofs -R and by xorriso -md5 on; both are made after big.
readonly WORKLOADS=(big multi small rr udf zbig zsmall sums md5)
readonly VERIFY_WORKLOADS=(sums md5)
readonly PIPE_WORKLOADS=(big multi small)
# The workloads with a limit row: the list of their files is made with the image.
readonly LIMIT_WORKLOADS=(big small)
# quorvel's default number of copying threads: the online cores, at most 8.
DEFAULT_JOBS=$(getconf _NPROCESSORS_ONLN 2>/dev/null || nproc)
((DEFAULT_JOBS > 8)) && DEFAULT_JOBS=8
readonly DEFAULT_JOBS

QUORVEL_FAILURES=()
LIMIT_BIN=""

usage() {
  cat <<EOF
Usage: bench/run.sh [--full] [--check-only] [--bin PATH] [--runs N] [--warmup N] [--only W,W...]

  --full        full scale (about 20 GiB of scratch disk, about 20 minutes)
  --check-only  quick scale, one run per tool, no hyperfine: proves that every
                tool's output is right; exits non-zero when quorvel's is not;
                judges no goals
  --bin PATH    quorvel binary to test (default \$QUORVEL or build/quorvel)
  --runs N      timed runs per tool (default $RUNS)
  --warmup N    untimed runs before them (default $WARMUP)
  --only W,...  make and run only these workloads (of: ${WORKLOADS[*]}), with
                their pipe and list jobs

Environment: BENCH_DIR (scratch directory, default /tmp/quorvel-bench),
QUORVEL (quorvel binary).
EOF
}

die() {
  echo "run.sh: $*" >&2
  exit 2
}

note() {
  echo "== $*" >&2
}

have() {
  command -v "$1" >/dev/null 2>&1
}

parse_args() {
  while (($#)); do
    case $1 in
      --full) SCALE=full ;;
      --quick) SCALE=quick ;;
      --check-only) CHECK_ONLY=1 ;;
      --bin) (($# >= 2)) || die "--bin needs a path"; QUORVEL=$2; shift ;;
      --bin=*) QUORVEL=${1#--bin=} ;;
      --runs) (($# >= 2)) || die "--runs needs a number"; RUNS=$2; shift ;;
      --warmup) (($# >= 2)) || die "--warmup needs a number"; WARMUP=$2; shift ;;
      --only) (($# >= 2)) || die "--only needs workload names"; ONLY=$2; shift ;;
      --only=*) ONLY=${1#--only=} ;;
      -h | --help) usage; exit 0 ;;
      *) usage >&2; die "unknown option: $1" ;;
    esac
    shift
  done
  [[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number"
  [[ $WARMUP =~ ^[0-9]+$ ]] || die "--warmup must be a number"
  local name
  for name in ${ONLY//,/ }; do
    [[ " ${WORKLOADS[*]} " == *" $name "* ]] || die "--only: no workload '$name' (of: ${WORKLOADS[*]})"
  done
  # rr and udf are made from the small tree.
  [[ -n $ONLY && ",$ONLY," =~ ,(rr|udf), && ",$ONLY," != *,small,* ]] && ONLY="$ONLY,small"
  # sums and md5 are made from the big tree.
  [[ -n $ONLY && ",$ONLY," =~ ,(sums|md5), && ",$ONLY," != *,big,* ]] && ONLY="$ONLY,big"
  return 0
  if ((CHECK_ONLY)); then
    [[ $SCALE == quick ]] || die "--check-only always runs the quick scale"
    RUNS=1
    WARMUP=0
  fi
}

# The commands run from other directories and through bash -c, so the binary
# must be an absolute path; a bare name is looked up on PATH.
resolve_quorvel() {
  if [[ $QUORVEL != */* ]] && have "$QUORVEL"; then
    QUORVEL=$(command -v "$QUORVEL")
  fi
  QUORVEL=$(realpath -m "$QUORVEL")
}

set_scale() {
  if [[ $SCALE == full ]]; then
    BIG_FILES=200
    MULTI_BYTES=$((17 << 28)) # 4.25 GiB: one extent holds less than 4 GiB
    SMALL_DIRS=2000
    SMALL_FILES=100000
    ZBIG_FILES=200
    CASE_TIMEOUT=1800
  else
    BIG_FILES=20
    MULTI_BYTES=$((1 << 30))
    SMALL_DIRS=100
    SMALL_FILES=5000
    ZBIG_FILES=5
    CASE_TIMEOUT=60
  fi
  # 1/200 of 2 GiB: not a whole number of 2048-byte sectors, so every file ends in a partial one.
  BIG_FILE_BYTES=$(((2 << 30) / 200))
  WORK=$BENCH_DIR/$SCALE
  RESULTS=$WORK/results.tsv
  OUT=$WORK/out/tree
  LOGS=$WORK/logs
}

# ---------------------------------------------------------------- workloads

# Writes COUNT bytes that depend on SEED. AES-CTR over zeros runs at hundreds
# of MB/s and is never all zeros; without openssl a repeated labelled line does.
pseudo_random_bytes() {
  local count=$1 seed=$2
  if have openssl; then
    head -c "$count" < <(openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" \
      -iv 00000000000000000000000000000000 </dev/zero 2>/dev/null)
  else
    head -c "$count" < <(yes "quorvel bench data, seed $seed")
  fi
}

# COUNT bytes of text, base64 lines of pseudo-random bytes: zlib takes them to
# about three quarters, as it does much of what live images hold.
text_bytes() {
  local count=$1 seed=$2
  head -c "$count" < <(pseudo_random_bytes $((count * 3 / 4 + 4096)) "$seed" | base64 -w 76)
}

make_big_source() {
  local dir=$1 i
  for ((i = 1; i <= BIG_FILES; i++)); do
    pseudo_random_bytes "$BIG_FILE_BYTES" $((1000 + i)) >"$(printf '%s/B%04d.DAT' "$dir" "$i")"
  done
}

make_zbig_source() {
  local dir=$1 i
  for ((i = 1; i <= ZBIG_FILES; i++)); do
    text_bytes "$BIG_FILE_BYTES" $((3000 + i)) >"$(printf '%s/B%04d.DAT' "$dir" "$i")"
  done
}

# The small tree's names and sizes, with text in the files.
make_zsmall_source() {
  local dir=$1 d per_dir=$((SMALL_FILES / SMALL_DIRS)) size subdir
  for ((d = 1; d <= SMALL_DIRS; d++)); do
    size=$((100 + (d * 733) % 4000))
    printf -v subdir '%s/D%04d' "$dir" "$d"
    mkdir -p "$subdir"
    text_bytes $((size * per_dir)) $((200000 + d)) |
      split -b "$size" -d -a 7 --numeric-suffixes=$(((d - 1) * per_dir + 1)) \
        --additional-suffix=.DAT - "$subdir/F"
  done
}

# xorriso's own commands: Rock Ridge, and every file that shrinks compressed.
make_zisofs_image() {
  local src=$1 image=$2 volume=$3
  xorriso -outdev "$image" -volid "$volume" -map "$src" / -set_filter_r --zisofs / -- \
    >"$LOGS/xorriso-$volume.log" 2>&1 || {
    tail -n 20 "$LOGS/xorriso-$volume.log" >&2
    die "xorriso could not make $image"
  }
}

make_multi_source() {
  pseudo_random_bytes "$MULTI_BYTES" 7 >"$1/HUGE.DAT"
}

# Names F0000001.DAT... are unique over the whole tree, so a listing can be
# checked by looking for each name. Sizes (100 B to 4 KiB) vary per directory.
# So do the times (one day apart, the directory's own an hour later than its
# files') and, in every tenth directory, the files' mode (0600): an extraction
# that restores modes and times can be checked against them.
make_small_source() {
  local dir=$1 d per_dir=$((SMALL_FILES / SMALL_DIRS)) size subdir
  ((SMALL_FILES % SMALL_DIRS == 0)) || die "SMALL_FILES must be a multiple of SMALL_DIRS"
  for ((d = 1; d <= SMALL_DIRS; d++)); do
    size=$((100 + (d * 733) % 4000))
    printf -v subdir '%s/D%04d' "$dir" "$d"
    mkdir -p "$subdir"
    pseudo_random_bytes $((size * per_dir)) $((100000 + d)) |
      split -b "$size" -d -a 7 --numeric-suffixes=$(((d - 1) * per_dir + 1)) \
        --additional-suffix=.DAT - "$subdir/F"
    ((d % 10)) || chmod 600 "$subdir"/*
    touch -d "@$((1262304000 + d * 86400))" "$subdir"/*
    touch -d "@$((1262304000 + d * 86400 + 3600))" "$subdir"
  done
}

# Plain ISO 9660 without Rock Ridge or Joliet unless asked (-R -J): the source
# names are already valid ISO names, so every tool must extract exactly the
# source names, whichever of the three name sets it reads.
make_image() {
  local src=$1 image=$2 level=$3 volume=$4
  shift 4
  xorriso -as mkisofs -quiet -iso-level "$level" "$@" -V "$volume" -o "$image" "$src" \
    >"$LOGS/mkisofs-$volume.log" 2>&1 || {
    tail -n 20 "$LOGS/mkisofs-$volume.log" >&2
    die "xorriso could not make $image"
  }
}

# One line per directory and per file (CRC, size, path), sorted: two trees are
# equal when their manifests are. cksum is used because it is ten times faster than md5sum.
tree_manifest() {
  local dir=$1
  (
    cd "$dir"
    find . -mindepth 1 -type d -printf 'dir %p\n'
    find . -type f -print0 | xargs -0 -r -n 256 -P "$(nproc)" cksum
  ) | LC_ALL=C sort -k3
}

# Permission bits and modification time (whole seconds, as Rock Ridge keeps
# them) of every directory and file, sorted by path.
metadata_manifest() {
  (cd "$1" && find . -mindepth 1 -printf '%p %m %T@\n') | sed -E 's/\.[0-9]+$//' | LC_ALL=C sort
}

# The rr workload is made from the small tree: same files, same manifest.
source_of() {
  case $1 in
    rr | udf) echo "$WORK/src/small" ;;
    sums | md5) echo "$WORK/src/big" ;;
    *) echo "$WORK/src/$1" ;;
  esac
}

workload_stamp() {
  case $1 in
    big) echo "v$WORKLOAD_VERSION big $BIG_FILES x $BIG_FILE_BYTES" ;;
    multi) echo "v$WORKLOAD_VERSION multi $MULTI_BYTES" ;;
    small) echo "v$WORKLOAD_VERSION small $SMALL_FILES in $SMALL_DIRS" ;;
    zbig) echo "v$WORKLOAD_VERSION zbig $ZBIG_FILES x $BIG_FILE_BYTES" ;;
    zsmall) echo "v$WORKLOAD_VERSION zsmall $SMALL_FILES in $SMALL_DIRS" ;;
    rr) echo "v$WORKLOAD_VERSION rr -R -J of $(workload_stamp small)" ;;
    udf) echo "v$WORKLOAD_VERSION udf -udf of $(workload_stamp small)" ;;
    sums) echo "v$WORKLOAD_VERSION sums -R of $(workload_stamp big)" ;;
    md5) echo "v$WORKLOAD_VERSION md5 -md5 on of $(workload_stamp big)" ;;
  esac
}

workload_bytes() {
  case $1 in
    big) echo $((BIG_FILES * BIG_FILE_BYTES)) ;;
    multi) echo "$MULTI_BYTES" ;;
    small | zsmall) echo $((SMALL_FILES * 8192)) ;; # file system blocks, not content
    zbig) echo $((ZBIG_FILES * BIG_FILE_BYTES)) ;;
    rr | udf) echo $((SMALL_FILES * 4096)) ;; # an image only; extracts like small
    sums | md5) echo $((BIG_FILES * BIG_FILE_BYTES / 2)) ;; # an image only; bsdtar extracts sums like big
  esac
}

workload_ready() {
  local stamp=$WORK/$1.ready
  [[ -f $stamp && $(cat "$stamp") == "$(workload_stamp "$1")" && -f $WORK/img/$1.iso && -d $(source_of "$1") ]]
}

build_workload() {
  local name=$1 src t0=$SECONDS
  src=$(source_of "$name")
  note "making workload '$name' ($SCALE scale)"
  rm -f "$WORK/img/$name.iso" "$WORK/$name.ready" "$WORK/$name.manifest" "$(limit_list_of "$WORK/img/$name.iso")"
  mkdir -p "$WORK/img"
  if [[ $name == rr ]]; then
    make_image "$src" "$WORK/img/$name.iso" 1 SMALLRR -R -J
    cp "$WORK/small.manifest" "$WORK/$name.manifest"
    metadata_manifest "$src" >"$WORK/$name.metadata"
  elif [[ $name == sums || $name == md5 ]]; then
    (cd "$src" && md5sum -- *.DAT) >"$WORK/md5sum.txt"
    if [[ $name == sums ]]; then
      make_image "$src" "$WORK/img/$name.iso" 1 SUMS -R -graft-points "/md5sum.txt=$WORK/md5sum.txt"
    else
      xorriso -md5 on -outdev "$WORK/img/$name.iso" -map "$src" / -map "$WORK/md5sum.txt" /md5sum.txt -commit \
        >"$LOGS/xorriso-md5.log" 2>&1 || {
        tail -n 20 "$LOGS/xorriso-md5.log" >&2
        die "xorriso could not make the -md5 on image"
      }
    fi
  elif [[ $name == udf ]]; then
    genisoimage -quiet -udf -V SMALLUDF -o "$WORK/img/$name.iso" "$src" >"$LOGS/genisoimage-udf.log" 2>&1 || {
      tail -n 20 "$LOGS/genisoimage-udf.log" >&2
      die "genisoimage could not make the UDF image"
    }
    cp "$WORK/small.manifest" "$WORK/$name.manifest"
  else
    [[ $name == small ]] && rm -f "$WORK/rr.ready" "$WORK/udf.ready" # their images are made from this tree
    [[ $name == big ]] && rm -f "$WORK/sums.ready" "$WORK/md5.ready"
    rm -rf "$src"
    mkdir -p "$src"
    case $name in
      big) make_big_source "$src"; make_image "$src" "$WORK/img/$name.iso" 1 BIG ;;
      multi) make_multi_source "$src"; make_image "$src" "$WORK/img/$name.iso" 3 MULTI ;;
      small) make_small_source "$src"; make_image "$src" "$WORK/img/$name.iso" 1 SMALL ;;
      zbig) make_zbig_source "$src"; make_zisofs_image "$src" "$WORK/img/$name.iso" ZBIG ;;
      zsmall) make_zsmall_source "$src"; make_zisofs_image "$src" "$WORK/img/$name.iso" ZSMALL ;;
    esac
    tree_manifest "$src" >"$WORK/$name.manifest"
  fi
  workload_stamp "$name" >"$WORK/$name.ready"
  note "workload '$name' made in $((SECONDS - t0)) s"
}

# Whether --only leaves the workload in (every one without it).
selected() {
  [[ -z $ONLY || ",$ONLY," == *",$1,"* ]]
}

gib() {
  awk -v b="$1" 'BEGIN { s = sprintf("%.2f", b / 1073741824); sub(/0$/, "", s); sub(/\.0$/, "", s); print s }'
}

# Sources and images of the workloads still to make, one extracted tree at a
# time, and a margin.
check_free_space() {
  local need=$((1 << 30)) largest=0 name bytes avail
  for name in "${WORKLOADS[@]}"; do
    selected "$name" || continue
    bytes=$(workload_bytes "$name")
    ((bytes > largest)) && largest=$bytes
    workload_ready "$name" || need=$((need + 2 * bytes))
  done
  need=$((need + largest))
  avail=$(df --output=avail -B1 "$WORK" | tail -n 1)
  if ((avail < need)); then
    die "$SCALE scale needs about $(gib "$need") GiB free in $WORK, only $(gib "$avail") GiB there (set BENCH_DIR elsewhere)"
  fi
  note "scratch $WORK: needs about $(gib "$need") GiB, $(gib "$avail") GiB free"
}

ensure_workloads() {
  local name
  have xorriso || die "xorriso is needed to make the workload images"
  for name in "${WORKLOADS[@]}"; do
    selected "$name" || continue
    if workload_ready "$name"; then
      note "reusing workload '$name' from $WORK"
    else
      build_workload "$name"
    fi
  done
}

# ---------------------------------------------------------------- the limit
# The limit program is given each file's path, size and sections (offset and
# length in the image), as quorvel's own JSON report of the image gives them,
# and only makes the directories and writes the files: what no extractor can
# do without. It is built with the system's C compiler into the scratch
# directory, and run at quorvel's default number of threads.

limit_list_of() {
  echo "${1%.iso}.files"
}

has_limit() {
  [[ " ${LIMIT_WORKLOADS[*]} " == *" $1 "* ]]
}

build_limit() {
  local cc=${CC:-cc} bin=$WORK/limit
  LIMIT_BIN=""
  have "$cc" || { note "no C compiler ($cc): no limit rows"; return 0; }
  if "$cc" -O2 -Wall -Wextra -pthread -o "$bin" "$BENCH_SOURCE_DIR/limit.c" >"$LOGS/limit-build.log" 2>&1; then
    LIMIT_BIN=$bin
  else
    tail -n 5 "$LOGS/limit-build.log" >&2
    note "bench/limit.c did not build: no limit rows"
  fi
}

# quorvel's JSON records to the limit's list: the directories sorted, so that
# each comes after its parent, then the files in the order of their data.
json_to_limit_list() {
  local records
  if have jq; then
    records=$(jq -r '
      (first(.volume_descriptors[] | select(.type == 1)) | .logical_block_size) as $bs
      | .records[]
      | select(.identifier != "\u0000" and .identifier != "\u0001" and (.flags.associated | not))
      | if .flags.directory then "d\t\(.path)"
        else "f\t\(.size)\t\([.sections[] | "\(.block * $bs):\(.size)"] | join(","))\t\(.path)" end') || return 1
  else
    records=$(python3 -c '
import json, sys
d = json.load(sys.stdin)
bs = next(v["logical_block_size"] for v in d["volume_descriptors"] if v["type"] == 1)
for r in d["records"]:
    if r["identifier"] in ("\0", "\1") or r["flags"]["associated"]:
        continue
    if r["flags"]["directory"]:
        print("d\t" + r["path"])
    else:
        sections = ",".join("%d:%d" % (s["block"] * bs, s["size"]) for s in r["sections"])
        print("f\t%d\t%s\t%s" % (r["size"], sections, r["path"]))
') || return 1
  fi
  grep '^d' <<<"$records" | LC_ALL=C sort
  grep '^f' <<<"$records" | LC_ALL=C sort -t $'\t' -k3,3n
}

# Made once per image, untimed; remade when the image is newer than it.
ensure_limit_lists() {
  local name image list
  [[ -n $LIMIT_BIN ]] || return 0
  for name in "${LIMIT_WORKLOADS[@]}"; do
    selected "$name" || continue
    image=$WORK/img/$name.iso
    list=$(limit_list_of "$image")
    [[ -s $list && $list -nt $image ]] && continue
    rm -f "$list"
    if ! tool_available quorvel || ! { have jq || have python3; }; then
      note "no quorvel, or neither jq nor python3: no list of files for the limit of '$name'"
      continue
    fi
    "$QUORVEL" -f "$image" --json | json_to_limit_list >"$list.new" && mv "$list.new" "$list" ||
      { rm -f "$list.new"; note "could not list the files of '$name' for the limit"; }
  done
}

# "limit" where the workload has a limit row and its list could be made.
limit_if_listed() {
  if [[ -n $LIMIT_BIN ]] && has_limit "$1" && [[ -s $(limit_list_of "$WORK/img/$1.iso") ]]; then echo limit; fi
}

pipe_readers_of() {
  echo "${PIPE_READERS[*]}" "$(limit_if_listed "$1")"
}

# isoinfo lists one directory record per extent, so a file stored in several
# extents shows up several times.
count_extents() {
  if ! have isoinfo; then
    echo "?"
    return
  fi
  isoinfo -l -i "$WORK/img/multi.iso" | grep -c ' HUGE\.DAT;1 *$' || true
}

check_multi_extents() {
  MULTI_EXTENTS="?"
  selected multi || return 0
  MULTI_EXTENTS=$(count_extents)
  if [[ $SCALE == full && $MULTI_EXTENTS != "?" && $MULTI_EXTENTS -lt 2 ]]; then
    die "the multi image has HUGE.DAT in $MULTI_EXTENTS extent: not a multi-extent workload"
  fi
}

workload_title() {
  local mib=$((1 << 20))
  case $1 in
    big) echo "big: $BIG_FILES files x $((BIG_FILE_BYTES / mib)) MiB" ;;
    multi)
      if [[ $SCALE == full ]]; then
        echo "multi: 1 file of $(gib "$MULTI_BYTES") GiB, $MULTI_EXTENTS extents"
      else
        echo "multi: 1 file of $(gib "$MULTI_BYTES") GiB, $MULTI_EXTENTS extent (quick: NOT multi-extent)"
      fi
      ;;
    small) echo "small: $SMALL_FILES files in $SMALL_DIRS dirs" ;;
    rr) echo "rr: the small tree with Rock Ridge + Joliet (xorriso -as mkisofs -R -J); cp -r: see small" ;;
    udf) echo "udf: the small tree as a UDF 1.02 bridge image (genisoimage -udf), read by quorvel --names=udf and 7z, and by quorvel's ISO 9660 -x" ;;
    zbig) echo "zbig: $ZBIG_FILES files x $((BIG_FILE_BYTES / mib)) MiB of text, zisofs (xorriso -set_filter_r --zisofs)" ;;
    zsmall) echo "zsmall: $SMALL_FILES files of text in $SMALL_DIRS dirs, zisofs" ;;
    sums) echo "sums: the big tree and an md5sum.txt of it (xorriso -as mkisofs -R): --verify vs bsdtar -xf + md5sum -c" ;;
    md5) echo "md5: the same made with xorriso -md5 on: --verify vs xorriso -check_md5 + -check_md5_r" ;;
  esac
}

# ---------------------------------------------------------------- commands
# Each prints the shell command for one tool, or fails when the tool cannot do
# the job. WRAP is put right before the tool itself, so that /usr/bin/time
# measures the tool and not the cat feeding it. quorvel-j1 is quorvel with
# --jobs=1 (one thread, as before parallel extraction); quorvel-auto is quorvel
# with --names=auto --preserve (real names, modes and times); quorvel-udf reads
# the UDF tree (--names=udf); quorvel-names reads Rock Ridge (--names=auto),
# which decodes the zisofs files.

# The tools that extract each workload. rr has no cp row: its tree is small's.
extractors_of() {
  case $1 in
    big) echo quorvel quorvel-j1 7z bsdtar xorriso cp "$(limit_if_listed big)" ;;
    multi) echo quorvel quorvel-j1 7z bsdtar xorriso cp ;;
    small) echo quorvel 7z bsdtar xorriso cp "$(limit_if_listed small)" ;;
    rr) echo quorvel quorvel-auto 7z bsdtar xorriso ;;
    udf) echo quorvel quorvel-udf 7z ;;
    zbig | zsmall) echo quorvel-names bsdtar xorriso ;;
  esac
}

# The tools that check each image whole: quorvel --verify (from the file,
# with one thread, and from a pipe), and the peers' way to the same answer.
verifiers_of() {
  case $1 in
    sums) echo quorvel quorvel-j1 quorvel-pipe bsdtar+md5sum ;;
    md5) echo quorvel quorvel-j1 quorvel-pipe xorriso-md5 ;;
  esac
}

verify_command() {
  local tool=$1 image=$2 out=$4 wrap=$5
  case $tool in
    quorvel) printf '%s %q -f %q --verify' "$wrap" "$QUORVEL" "$image" ;;
    quorvel-j1) printf '%s %q -f %q --verify --jobs=1' "$wrap" "$QUORVEL" "$image" ;;
    quorvel-pipe) printf 'cat %q | %s %q -s --verify' "$image" "$wrap" "$QUORVEL" ;;
    bsdtar+md5sum) printf 'bsdtar -xf %q -C %q && cd %q && md5sum -c --quiet md5sum.txt' "$image" "$out" "$out" ;;
    xorriso-md5) printf '%s xorriso -md5 on -indev %q -check_md5 FAILURE -- -check_md5_r FAILURE / --' \
      "$wrap" "$image" ;;
    *) return 1 ;;
  esac
}

extract_command() {
  local tool=$1 image=$2 src=$3 out=$4 wrap=$5
  case $tool in
    quorvel) printf '%s %q -f %q -x -o %q' "$wrap" "$QUORVEL" "$image" "$out" ;;
    quorvel-j1) printf '%s %q -f %q -x -o %q --jobs=1' "$wrap" "$QUORVEL" "$image" "$out" ;;
    quorvel-auto) printf '%s %q -f %q -x -o %q --names=auto --preserve' "$wrap" "$QUORVEL" "$image" "$out" ;;
    quorvel-udf) printf '%s %q -f %q -x -o %q --names=udf' "$wrap" "$QUORVEL" "$image" "$out" ;;
    quorvel-names) printf '%s %q -f %q -x -o %q --names=auto' "$wrap" "$QUORVEL" "$image" "$out" ;;
    7z) printf '%s 7z x -y -o%q %q' "$wrap" "$out" "$image" ;;
    bsdtar) printf '%s bsdtar -xf %q -C %q' "$wrap" "$image" "$out" ;;
    xorriso) printf '%s xorriso -osirrox on -indev %q -extract / %q' "$wrap" "$image" "$out" ;;
    cp) printf '%s cp -r %q/. %q' "$wrap" "$src" "$out" ;;
    limit) printf '%s %q --jobs=%s %q %q %q' "$wrap" "$LIMIT_BIN" "$DEFAULT_JOBS" "$(limit_list_of "$image")" "$image" "$out" ;;
    *) return 1 ;;
  esac
}

pipe_command() {
  local tool=$1 image=$2 out=$4 wrap=$5
  case $tool in
    quorvel) printf 'cat %q | %s %q -s -x -o %q' "$image" "$wrap" "$QUORVEL" "$out" ;;
    bsdtar) printf 'cat %q | %s bsdtar -xf - -C %q' "$image" "$wrap" "$out" ;;
    limit) printf 'cat %q | %s %q --jobs=%s %q - %q' "$image" "$wrap" "$LIMIT_BIN" "$DEFAULT_JOBS" "$(limit_list_of "$image")" "$out" ;;
    *) return 1 ;;
  esac
}

list_command() {
  local tool=$1 image=$2 wrap=$5
  case $tool in
    quorvel) printf '%s %q -f %q -l' "$wrap" "$QUORVEL" "$image" ;;
    isoinfo) printf '%s isoinfo -l -i %q' "$wrap" "$image" ;;
    bsdtar) printf '%s bsdtar -tvf %q' "$wrap" "$image" ;;
    7z) printf '%s 7z l %q' "$wrap" "$image" ;;
    *) return 1 ;;
  esac
}

is_quorvel() {
  [[ $1 == quorvel || $1 == quorvel-* ]]
}

tool_available() {
  case $1 in
    quorvel | quorvel-*) [[ -x $QUORVEL ]] ;;
    cp) true ;;
    bsdtar+md5sum) have bsdtar && have md5sum ;;
    xorriso-md5) have xorriso ;;
    limit) [[ -n $LIMIT_BIN ]] ;;
    *) have "$1" ;;
  esac
}

# ---------------------------------------------------------------- checks

check_tree() {
  local workload=$1 tool=$2 kind=$3
  local diff_file=$LOGS/$workload-$kind-$tool.diff
  if ! diff <(tree_manifest "$OUT") "$WORK/$workload.manifest" >"$diff_file"; then
    echo "   $tool: extracted tree differs from the source (< extracted, > source):" >&2
    head -n 6 "$diff_file" | sed 's/^/     /' >&2
    return 1
  fi
  rm -f "$diff_file"
}

# With --preserve every directory and file must have the source's permission
# bits and modification time.
check_metadata() {
  local workload=$1 tool=$2 diff_file=$LOGS/$1-extract-$2.metadata.diff
  if ! diff <(metadata_manifest "$OUT") "$WORK/$workload.metadata" >"$diff_file"; then
    echo "   $tool: modes or times differ from the source (< extracted, > source):" >&2
    head -n 6 "$diff_file" | sed 's/^/     /' >&2
    return 1
  fi
  rm -f "$diff_file"
}

# quorvel reports one line per extracted file on stdout.
check_quorvel_report() {
  local workload=$1 stdout_file=$2 files lines
  files=$(grep -vc '^dir ' "$WORK/$workload.manifest")
  lines=$(wc -l <"$stdout_file")
  if ((lines != files)); then
    echo "   quorvel: printed $lines lines for $files extracted files" >&2
    return 1
  fi
}

# quorvel's summary: every file read and listed OK, nothing failed, and on
# the md5 image every tag OK. The peers' status says it for them.
check_verify_report() {
  local workload=$1 stdout_file=$2 summary
  summary=$(tail -n 1 "$stdout_file")
  if [[ $summary != "$((BIG_FILES + 1)) files read (0 not whole), $BIG_FILES checksums OK, 0 FAILED, 0 not in the image, 0 list lines unusable, "* ||
    $summary != *" 0 tags FAILED" || ($workload == md5 && $summary == *" 0 tags OK, "*) ]]; then
    echo "   quorvel: --verify ended with: $summary" >&2
    return 1
  fi
}

# Every directory and file name of the source must appear in the listing.
check_listing() {
  local workload=$1 tool=$2 listing=$3
  local names=$LOGS/$workload.names missing=$LOGS/$workload-list-$tool.missing
  sed -E 's|.* ||; s|.*/||' "$WORK/$workload.manifest" | LC_ALL=C sort -u >"$names"
  LC_ALL=C comm -23 "$names" <(grep -oFf "$names" "$listing" | LC_ALL=C sort -u) >"$missing"
  if [[ -s $missing ]]; then
    echo "   $tool: listing lacks $(wc -l <"$missing") names, e.g. $(head -n 5 "$missing" | tr '\n' ' ')" >&2
    return 1
  fi
  rm -f "$missing"
}

# ---------------------------------------------------------------- measuring

ns_to_seconds() {
  awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

peak_rss_mib() {
  local report=$1
  [[ -s $report ]] || { echo "n/a"; return; }
  awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$report"
}

clear_out() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
}

# Same page-cache state for everyone: the input is read once before the tool runs.
warm_cache() {
  local tool=$1 workload=$2
  if [[ $tool == cp ]]; then
    find "$(source_of "$workload")" -type f -print0 | xargs -0 -r cat >/dev/null
  else
    cat "$WORK/img/$workload.iso" >/dev/null
  fi
}

# Reads one time per line; prints the median and the spread (max - min) as a
# percentage of the median, so that noisy cases show.
time_statistics() {
  LC_ALL=C sort -g | awk '
    { v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.3f\t%.0f\n", m, (m > 0) ? 100 * (v[NR] - v[1]) / m : 0
    }'
}

hyperfine_times() {
  local json=$1
  if have jq; then
    jq -r '.results[0].times[]' "$json"
  else
    python3 -c 'import json,sys; print(*json.load(open(sys.argv[1]))["results"][0]["times"], sep="\n")' "$json"
  fi
}

run_hyperfine() {
  local cmd=$1 prepare=$2 name=$3
  hyperfine --shell=bash --style=basic --warmup "$WARMUP" --runs "$RUNS" \
    --prepare "$prepare" --export-json "$LOGS/$name.json" "$cmd" >"$LOGS/$name.hyperfine" 2>&1 || {
    tail -n 5 "$LOGS/$name.hyperfine" >&2
    return 1
  }
  hyperfine_times "$LOGS/$name.json"
}

# Without hyperfine: the same warm-up and prepare, timed with date.
run_loop() {
  local cmd=$1 prepare=$2 i t0 t1
  for ((i = 0; i < WARMUP + RUNS; i++)); do
    bash -c "$prepare" || return 1
    t0=$(date +%s%N)
    bash -c "$cmd" >/dev/null 2>&1 || return 1
    t1=$(date +%s%N)
    if ((i >= WARMUP)); then
      ns_to_seconds $((t1 - t0))
      echo
    fi
  done
}

# Prints "median<TAB>spread%" of the timed runs.
timed_runs() {
  local cmd=$1 prepare=$2 name=$3 times=$LOGS/$3.times
  if have hyperfine; then
    run_hyperfine "$cmd" "$prepare" "$name" >"$times" || return 1
  else
    run_loop "$cmd" "$prepare" >"$times" || return 1
  fi
  time_statistics <"$times"
}

# ---------------------------------------------------------------- cases

record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"
}

flag_if_quorvel() {
  local tool=$1 what=$2
  [[ $tool == quorvel ]] || what="($tool) $what"
  # The limit is the benchmark's own program: a wrong tree from it is a fault
  # to fix, as quorvel's is.
  if is_quorvel "$tool" || [[ $tool == limit ]]; then QUORVEL_FAILURES+=("$what"); fi
  return 0
}

case_label() {
  local kind=$1 workload=$2
  if [[ $kind == extract ]]; then
    echo "$workload"
  else
    echo "$workload/$kind"
  fi
}

case_output_right() {
  local kind=$1 workload=$2 tool=$3 stdout_file=$4
  if [[ $kind == list ]]; then
    check_listing "$workload" "$tool" "$stdout_file"
    return
  fi
  if [[ $kind == verify ]]; then
    is_quorvel "$tool" || return 0
    check_verify_report "$workload" "$stdout_file"
    return
  fi
  check_tree "$workload" "$tool" "$kind" || return 1
  if is_quorvel "$tool"; then
    check_quorvel_report "$workload" "$stdout_file" || return 1
  fi
  if [[ $tool == quorvel-auto ]]; then
    check_metadata "$workload" "$tool" || return 1
  fi
}

# The run whose output is checked. It runs under /usr/bin/time for the peak
# memory and sets FIRST_SECONDS and FIRST_RSS; on failure it records the case.
# The time limit only stops a tool that hangs, so that CI always ends.
first_run() {
  local kind=$1 workload=$2 tool=$3 label=$4 name=$5
  local image=$WORK/img/$workload.iso src
  local rss_report=$LOGS/$name.time stdout_file=$LOGS/$name.stdout stderr_file=$LOGS/$name.stderr
  local wrap="" t0 t1 rc=0
  src=$(source_of "$workload")
  have /usr/bin/time && wrap="/usr/bin/time -v -o $(printf %q "$rss_report")"
  rm -f "$rss_report"
  clear_out
  warm_cache "$tool" "$workload"
  t0=$(date +%s%N)
  timeout -k 5 "$CASE_TIMEOUT" bash -c "$("${kind}_command" "$tool" "$image" "$src" "$OUT" "$wrap")" \
    >"$stdout_file" 2>"$stderr_file" || rc=$?
  t1=$(date +%s%N)
  FIRST_SECONDS=$(ns_to_seconds $((t1 - t0)))
  FIRST_RSS=$(peak_rss_mib "$rss_report")

  if ((rc == 124)); then
    echo "   $tool still ran after $CASE_TIMEOUT s: stopped" >&2
    record "$label" "$tool" "HUNG(${CASE_TIMEOUT}s)" - - "$FIRST_RSS"
    flag_if_quorvel "$tool" "$label: still running after $CASE_TIMEOUT s"
    return 1
  fi
  if ((rc != 0)); then
    echo "   $tool exited with status $rc:" >&2
    tail -n 5 "$stderr_file" | sed 's/^/     /' >&2
    record "$label" "$tool" "FAILED(rc=$rc)" - - "$FIRST_RSS"
    flag_if_quorvel "$tool" "$label: exit status $rc"
    return 1
  fi
  if ! case_output_right "$kind" "$workload" "$tool" "$stdout_file"; then
    record "$label" "$tool" WRONG - - "$FIRST_RSS"
    flag_if_quorvel "$tool" "$label: wrong output"
    return 1
  fi
}

# Sets TIMED_STATS to "median<TAB>spread%"; on failure it records the case.
timed_case() {
  local kind=$1 workload=$2 tool=$3 label=$4 name=$5 cmd prepare
  cmd=$("${kind}_command" "$tool" "$WORK/img/$workload.iso" "$(source_of "$workload")" "$OUT" "")
  # sync: no run pays for the previous run's dirty pages.
  prepare="rm -rf $(printf %q "$OUT") && mkdir -p $(printf %q "$OUT") && sync"
  [[ $kind == list ]] && prepare=sync
  warm_cache "$tool" "$workload"
  if ! TIMED_STATS=$(timed_runs "$cmd" "$prepare" "$name"); then
    record "$label" "$tool" "FAILED(timing)" - - "$FIRST_RSS"
    flag_if_quorvel "$tool" "$label: failed during the timed runs"
    return 1
  fi
}

# One tool on one workload: a checked first run, then (unless --check-only)
# the timed runs.
run_case() {
  local kind=$1 workload=$2 tool=$3 label name seconds spread
  label=$(case_label "$kind" "$workload")
  name=$workload-$kind-$tool
  if ! tool_available "$tool"; then
    record "$label" "$tool" missing - - -
    ((CHECK_ONLY)) && flag_if_quorvel "$tool" "$label: binary $QUORVEL missing"
    return 0
  fi
  # Asks only whether the tool can do this job at all; the paths do not matter.
  if ! "${kind}_command" "$tool" - - - "" >/dev/null; then
    record "$label" "$tool" cannot - - -
    return 0
  fi

  note "$label: $tool"
  first_run "$kind" "$workload" "$tool" "$label" "$name" || return 0
  seconds=$FIRST_SECONDS
  spread=-
  if ((!CHECK_ONLY)); then
    timed_case "$kind" "$workload" "$tool" "$label" "$name" || return 0
    IFS=$'\t' read -r seconds spread <<<"$TIMED_STATS"
  fi
  rm -rf "$OUT"
  record "$label" "$tool" ok "$seconds" "$spread" "$FIRST_RSS"
}

run_all_cases() {
  local workload tool
  : >"$RESULTS"
  for workload in "${WORKLOADS[@]}"; do
    selected "$workload" || continue
    for tool in $(extractors_of "$workload"); do run_case extract "$workload" "$tool"; done
  done
  for workload in "${PIPE_WORKLOADS[@]}"; do
    selected "$workload" || continue
    for tool in $(pipe_readers_of "$workload"); do run_case pipe "$workload" "$tool"; done
  done
  if selected small; then
    for tool in "${LISTERS[@]}"; do run_case list small "$tool"; done
  fi
  for workload in "${VERIFY_WORKLOADS[@]}"; do
    selected "$workload" || continue
    for tool in $(verifiers_of "$workload"); do run_case verify "$workload" "$tool"; done
  done
}

# ---------------------------------------------------------------- report

print_header() {
  local workload missing=() tool
  for tool in "${PEERS[@]}" hyperfine /usr/bin/time; do have "$tool" || missing+=("$tool"); done
  echo "quorvel benchmark, $SCALE scale$( ((CHECK_ONLY)) && echo ', --check-only: ONE run each, times are not a benchmark')"
  echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); scratch: $WORK"
  echo "quorvel: $QUORVEL$(tool_available quorvel || echo ' (MISSING)'); default --jobs here: $DEFAULT_JOBS"
  echo "peers: $(peer_versions)"
  echo "missing: ${missing[*]:-none}"
  if ((CHECK_ONLY)); then
    echo "timing: one checked run each, timed with date +%s%N"
  elif have hyperfine; then
    echo "timing: hyperfine, $WARMUP warm-up + $RUNS runs, median; page cache warmed first"
  else
    echo "timing: date +%s%N, $WARMUP warm-up + $RUNS runs, median; page cache warmed first"
  fi
  echo "workloads:"
  for workload in "${WORKLOADS[@]}"; do
    if selected "$workload"; then echo "  $(workload_title "$workload")"; fi
  done
  echo "  X/pipe: the same image read by 'cat IMG | tool'; X/list: listing of image X to /dev/null"
  echo "  X/verify: the check of image X whole (quorvel --verify, or the peers' commands above)"
  echo "  limit: bench/limit.c, $DEFAULT_JOBS threads, given the files' list beforehand: only makes the directories and writes the files"
  echo
}

peer_versions() {
  local versions=()
  have 7z && versions+=("$(7z 2>/dev/null | awk 'NF && !seen { print $1, $2, $3; seen = 1 }')")
  have bsdtar && versions+=("$(bsdtar --version | awk '{ print $1, $2 }')")
  have xorriso && versions+=("$(xorriso -version 2>/dev/null | awk 'NR == 1 { print $1, $2 }')")
  have isoinfo && versions+=("isoinfo")
  have hyperfine && versions+=("$(hyperfine --version)")
  local IFS=,
  echo "${versions[*]}"
}

# Ratios: against the fastest peer that got the same job right, and against
# 'cp -r' of the source tree (for extraction from a file or a pipe; rr is
# measured against small's, the same tree).
print_table() {
  local time_title="median_s"
  ((CHECK_ONLY)) && time_title="1run_s"
  awk -F'\t' -v peers="${PEERS[*]}" -v time_title="$time_title" '
    BEGIN { n = split(peers, p, " "); for (i = 1; i <= n; i++) is_peer[p[i]] = 1 }
    { rows[NR] = $0 }
    $3 == "ok" && is_peer[$2] && (!($1 in best) || $4 + 0 < best[$1]) { best[$1] = $4 + 0 }
    $3 == "ok" && $2 == "cp" { cp[$1] = $4 + 0 }
    function ratio(t, ref) { return (t == "-" || ref == "" || ref == 0) ? "-" : sprintf("%.2f", t / ref) }
    END {
      fmt = "%-14s %-12s %-14s %9s %8s %13s %9s %9s\n"
      printf fmt, "workload", "tool", "status", time_title, "spread%", "vs_best_peer", "vs_cp_r", "rss_MiB"
      for (r = 1; r <= NR; r++) {
        split(rows[r], f, "\t")
        base = f[1]; sub(/\/.*/, "", base)
        if (base == "rr" || base == "udf") base = "small"
        vs_cp = (f[1] ~ /\/list$/) ? "-" : ratio(f[4], cp[base])
        printf fmt, f[1], f[2], f[3], f[4], f[5], ratio(f[4], best[f[1]]), vs_cp, f[6]
      }
    }' "$RESULTS"
}

# One line per goal: KIND LABEL TOOL OTHER BOUND TEXT. KIND peer: the time over
# the fastest peer's on the same job; cp: over cp -r's; tool: over the OTHER
# tool's on the same workload; rss: peak RSS in MiB.
goal_specs() {
  local j=$DEFAULT_JOBS
  cat <<EOF
peer	big	quorvel	-	0.6	big extract: time / fastest peer
cp	big	quorvel	-	0.7	big extract: time / cp -r
peer	multi	quorvel	-	0.8	multi extract: time / fastest peer
cp	multi	quorvel	-	0.9	multi extract: time / cp -r
peer	small	quorvel	-	0.35	small extract: time / fastest peer
cp	small	quorvel	-	0.4	small extract: time / cp -r
tool	rr	quorvel-auto	bsdtar	0.35	rr --names=auto --preserve: time / bsdtar
tool	big/pipe	quorvel	bsdtar	0.4	big/pipe extract: time / bsdtar
tool	small/list	quorvel	isoinfo	0.7	small -l: time / isoinfo -l
rss	small	quorvel	-	24	small extract: peak RSS MiB
rss	small/pipe	quorvel	-	24	small/pipe extract: peak RSS MiB
rss	rr	quorvel	-	24	rr extract: peak RSS MiB
rss	rr	quorvel-auto	-	24	rr extract --names=auto --preserve: peak RSS MiB
rss	small/list	quorvel	-	16	small -l: peak RSS MiB
tool	rr	quorvel-auto	quorvel	1.15	rr: --names=auto --preserve time / plain -x
rss	big	quorvel-j1	-	8	big extract --jobs=1: peak RSS MiB
rss	big	quorvel	-	$((8 + j))	big extract ($j jobs): peak RSS MiB
rss	multi	quorvel-j1	-	8	multi extract --jobs=1: peak RSS MiB
rss	multi	quorvel	-	$((8 + j))	multi extract ($j jobs): peak RSS MiB
rss	big/pipe	quorvel	-	12	big/pipe extract (one reader, 4 lent buffers): peak RSS MiB
rss	multi/pipe	quorvel	-	12	multi/pipe extract (one reader, 4 lent buffers): peak RSS MiB
peer	zbig	quorvel-names	-	0.5	zbig -x --names=auto: time / faster of bsdtar, xorriso
peer	zsmall	quorvel-names	-	0.5	zsmall -x --names=auto: time / faster of bsdtar, xorriso
tool	sums/verify	quorvel	bsdtar+md5sum	0.3	sums --verify: time / bsdtar -xf + md5sum -c
tool	md5/verify	quorvel	xorriso-md5	0.6	md5 --verify: time / xorriso -check_md5(_r)
rss	sums/verify	quorvel	-	$((9 + j))	sums --verify ($j jobs + the tags' reader): peak RSS MiB
rss	md5/verify	quorvel	-	$((9 + j))	md5 --verify ($j jobs + the tags' reader): peak RSS MiB
rss	md5/verify	quorvel-pipe	-	9	md5/pipe --verify (one reader): peak RSS MiB
EOF
  limit_goal_specs
}

# Extraction against the limit at the same number of threads, and UDF against
# ISO 9660 on one image of one tree.
limit_goal_specs() {
  local j=$DEFAULT_JOBS
  cat <<EOF
tool	small	quorvel	limit	1.25	small extract: time / limit ($j jobs)
tool	small/pipe	quorvel	limit	1.5	small/pipe extract: time / limit ($j jobs)
tool	big	quorvel	limit	1.15	big extract: time / limit ($j jobs)
tool	big/pipe	quorvel	limit	1.15	big/pipe extract: time / limit ($j jobs)
tool	udf	quorvel-udf	quorvel	1.3	udf --names=udf: time / ISO 9660 -x of the image
EOF
}

# The goals of the workloads --only leaves in.
selected_goals() {
  local kind label rest
  while IFS=$'\t' read -r kind label rest; do
    if selected "${label%%/*}"; then printf '%s\t%s\t%s\n' "$kind" "$label" "$rest"; fi
  done < <(goal_specs)
  return 0
}

# Judges each goal from the results of this run: measured <= bound is PASS; a
# goal whose figures are missing (tool missing or failed, no peer right) is n/a.
print_goals() {
  echo
  if ((CHECK_ONLY)); then
    echo "goals: not judged by --check-only (one run each, nothing timed)"
    return
  fi
  echo "goals (quorvel, from the table above; 'jobs' is quorvel's default, $DEFAULT_JOBS threads here):"
  [[ $SCALE == quick ]] &&
    echo "  QUICK SCALE: the goals are set for the full-scale workloads; these are indications only"
  printf '  %-52s %8s %6s  %-4s  %s\n' goal measured bound "" "from: tool median_s (spread%)"
  selected_goals | awk -F'\t' -v peers="${PEERS[*]}" '
    BEGIN { n = split(peers, p, " "); for (i = 1; i <= n; i++) is_peer[p[i]] = 1 }
    FNR == NR {
      key = $1 SUBSEP $2
      status[key] = $3; t[key] = $4; spread[key] = $5; rss[key] = $6
      if ($3 == "ok" && is_peer[$2] && (!($1 in best) || $4 + 0 < best[$1])) { best[$1] = $4 + 0; best_tool[$1] = $2 }
      next
    }
    function timed(label, tool) { return status[label, tool] == "ok" && t[label, tool] != "-" }
    function show(label, tool) { return sprintf("%s %s (%s%%)", tool, t[label, tool], spread[label, tool]) }
    function judge(text, value, bound, detail,   result, shown) {
      if (value == "") { result = "n/a"; shown = "-" } else {
        result = (value <= bound + 0) ? "PASS" : "FAIL"
        shown = sprintf(bound + 0 >= 2 ? "%.1f" : "%.3f", value)
      }
      count[result]++
      if (result == "FAIL") failed = failed "\n  FAIL: " text " = " shown ", bound " bound
      printf "  %-52s %8s %6s  %-4s  %s\n", text, shown, bound, result, detail
    }
    {
      kind = $1; label = $2; tool = $3; other = $4; bound = $5; text = $6
      value = ""
      detail = ((label SUBSEP tool) in status) ? tool " " status[label, tool] : tool " not run"
      if (kind == "rss") {
        if (status[label, tool] == "ok" && rss[label, tool] ~ /^[0-9.]+$/) { value = rss[label, tool] + 0; detail = tool }
      } else if (timed(label, tool)) {
        if (kind == "peer") ref = best_tool[label]
        else if (kind == "cp") ref = "cp"
        else ref = other
        if (ref == "" || !timed(label, ref) || t[label, ref] + 0 == 0)
          detail = "no " (kind == "peer" ? "peer" : ref) " timed right"
        else { value = t[label, tool] / t[label, ref]; detail = show(label, tool) " / " show(label, ref) }
      }
      judge(text, value, bound, detail)
    }
    END { printf "goals: %d PASS, %d FAIL, %d n/a%s\n", count["PASS"], count["FAIL"], count["n/a"], failed }
  ' "$RESULTS" -
}

report() {
  {
    print_header
    print_table
    print_goals
  } | tee "$WORK/results.txt"
  echo "(saved in $WORK/results.txt; logs in $LOGS)"
}

main() {
  parse_args "$@"
  resolve_quorvel
  set_scale
  mkdir -p "$WORK" "$LOGS" "$(dirname "$OUT")"
  tool_available quorvel || note "quorvel not found at $QUORVEL$( ((CHECK_ONLY)) || echo ': benchmarking the peers only')"
  check_free_space
  ensure_workloads
  build_limit
  ensure_limit_lists
  check_multi_extents
  run_all_cases
  report
  if ((${#QUORVEL_FAILURES[@]})); then
    printf 'quorvel FAILED: %s\n' "${QUORVEL_FAILURES[@]}" >&2
    exit 1
  fi
}

main "$@"
