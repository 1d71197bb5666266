#!/usr/bin/env bash
# Builds the fuzz target with clang++, makes the seed corpus when it is
# missing, fuzzes for DURATION_SECONDS with JOBS workers side by side, prints
# the total number of executions and fails on any crash, leak, timeout or
# out-of-memory artifact.
# Usage: fuzz/run.sh DURATION_SECONDS [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
duration="${1:?usage: fuzz/run.sh DURATION_SECONDS [JOBS]}"
jobs="${2:-1}"
build="$root/build-fuzz"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorvel_fuzz make_seeds

seeds="$build/seeds"
corpus="$build/corpus"
if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
  fuzz/make_corpus.sh "$seeds" "$build/fuzz/make_seeds"
fi
run="$build/runs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$corpus" "$run/artifacts" "$run/tmp"

# Each worker logs to fuzz-N.log in the run directory; -close_fd_mask=2 keeps
# the tool's own messages about broken images out of those logs, while the
# fuzzer and the sanitizers still report there.
status=0
(
  cd "$run"
  TMPDIR="$run/tmp" "$build/fuzz/quorvel_fuzz" \
    -max_total_time="$duration" -jobs="$jobs" -workers="$jobs" \
    -rss_limit_mb=2048 -timeout=10 -close_fd_mask=2 \
    -dict="$root/fuzz/quorvel.dict" -artifact_prefix="$run/artifacts/" \
    "$corpus" "$seeds"
) >"$run/fuzzer.log" 2>&1 || status=$?
rm -rf "$run/tmp"

total=0
for log in "$run"/fuzz-*.log; do
  [ -e "$log" ] || continue
  runs=$(grep -Eo '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  total=$((total + ${runs:-0}))
done
echo "fuzz: $total executions in ${duration} s with $jobs worker(s); logs in $run"

artifacts=$(find "$run/artifacts" -type f)
if [ -n "$artifacts" ]; then
  echo "fuzz: FINDINGS (reproduce with $build/fuzz/quorvel_fuzz FILE):" >&2
  echo "$artifacts" >&2
  cat "$run/quorvel_fuzz-findings.txt" >&2 2>/dev/null || true
  grep -h -A 30 -E '^==[0-9]+==ERROR|^SUMMARY|ERROR: libFuzzer|quorvel_fuzz:' "$run"/fuzz-*.log >&2 || true
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: the fuzzer ended with status $status without an artifact; see $run" >&2
  tail -n 40 "$run/fuzzer.log" >&2
  exit 1
fi
