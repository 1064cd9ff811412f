#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) from the checked-in seeds. New inputs go to
# build/fuzz/corpus/<target>, crashes to build/fuzz/artifacts; the figures of
# the run are written to build/fuzz/figures.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz

out=build/fuzz
mkdir -p "$out/artifacts"
: > "$out/figures.txt"
for target in crc32c check_crc; do
  echo "== fuzz $target for ${seconds}s"
  mkdir -p "$out/corpus/$target"
  log="$out/$target.log"
  # 65,536 bytes reach the routines' long stage twice over.
  if ! "$out/bin/${target}_fuzzer" -max_total_time="$seconds" -max_len=65544 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
      "$out/corpus/$target" "fuzz/corpus/$target" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $target failed; the input is in $out/artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  corpus=$(ls "$out/corpus/$target" | wc -l)
  echo "$target: $runs executions in ${elapsed}s, $corpus new corpus entries" | tee -a "$out/figures.txt"
done
