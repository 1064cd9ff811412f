#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) from the checked-in seeds, which it never
# writes to. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts; the figures of the run are written to
# build/fuzz/figures.txt. The build runs TAMVORN_JOBS jobs (the number of
# processors by default).
#   fuzz.sh [TARGET...]    crc32c, check_crc; both by default
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(crc32c check_crc)
for target in "${targets[@]}"; do
  [ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target (crc32c, check_crc)" >&2; exit 2; }
done
cmake --preset fuzz
cmake --build --preset fuzz -j "${TAMVORN_JOBS:-$(nproc)}"

out=build/fuzz
mkdir -p "$out/artifacts"
: > "$out/figures.txt"
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  mkdir -p "$out/corpus/$target"
  before=$(ls "$out/corpus/$target" | wc -l)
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
  added=$(($(ls "$out/corpus/$target" | wc -l) - before))
  echo "$target: $runs executions in ${elapsed}s, $added new corpus entries" | tee -a "$out/figures.txt"
done
