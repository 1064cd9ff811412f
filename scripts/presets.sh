# Sourced by the test scripts: configure, build and test CMake presets,
# keeping ctest's closing line so that the totals can be given at the end.
summary_log=build/test-summary.log

build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" "${@:2}"
}

# Keeps the closing line of a preset's test log for the totals.
record_totals() {
  grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' build/ctest-"$1".log |
    sed "s/^/$1: /" >>"$summary_log"
}

run_preset() {
  local preset=$1
  echo "== $preset"
  build_preset "$preset"
  mkdir -p build
  ctest --preset "$preset" | tee build/ctest-"$preset".log
  record_totals "$preset"
}

# run_presets_together PRESET...: builds the presets at once, sharing the
# cores, then tests them at once, each with its share of the cores so that
# timing-sensitive tests are not starved; each one's output is shown when all
# are done, in the order given. Fails when any build or test run failed.
run_presets_together() {
  local jobs=$((($(nproc) + $# - 1) / $# + 1)) preset failed=0
  local -A pids=()
  mkdir -p build
  for preset in "$@"; do
    build_preset "$preset" -j "$jobs" >build/build-"$preset".log 2>&1 &
    pids[$preset]=$!
  done
  for preset in "$@"; do
    wait "${pids[$preset]}" && continue
    echo "== $preset: build failed" >&2
    tail -n 60 build/build-"$preset".log >&2
    failed=1
  done
  [ $failed -eq 0 ] || return 1
  for preset in "$@"; do
    ctest --preset "$preset" -j "$jobs" >build/ctest-"$preset".log 2>&1 &
    pids[$preset]=$!
  done
  for preset in "$@"; do
    wait "${pids[$preset]}" || failed=1
    echo "== $preset"
    cat build/ctest-"$preset".log
    record_totals "$preset"
  done
  return $failed
}

# One line over every preset run so far: "N passed, N failed".
print_totals() {
  awk '{ for (i = 1; i <= NF; ++i) if ($i == "out" && $(i + 1) == "of") total += $(i + 2);
         for (i = 1; i <= NF; ++i) if ($i == "failed" && $(i - 1) == "tests") failed += $(i - 2) }
       END { printf "%d passed, %d failed\n", total - failed, failed }' "$summary_log"
}
