# Sourced by the test scripts: configure, build and test CMake presets,
# keeping ctest's closing line so that the totals can be given at the end.
# TAMVORN_JOBS is how many jobs the scripts run at once in all (the number
# of processors by default).
summary_log=build/test-summary.log
total_jobs=${TAMVORN_JOBS:-$(nproc)}
[[ $total_jobs =~ ^[1-9][0-9]*$ ]] || { echo "TAMVORN_JOBS must be a positive number, not '$total_jobs'" >&2; exit 2; }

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
  build_preset "$preset" -j "$total_jobs"
  mkdir -p build
  ctest --preset "$preset" -j "$total_jobs" | tee build/ctest-"$preset".log
  record_totals "$preset"
}

# run_presets_together PRESET...: builds the presets at once, sharing the
# jobs, then tests them at once, each with its share of the jobs so that
# timing-sensitive tests are not starved; each one's output is shown when all
# are done, in the order given. With fewer jobs than presets, as many
# presets as there are jobs go at a time, one job each. Fails when any build
# or test run failed.
run_presets_together() {
  if [ "$#" -gt "$total_jobs" ]; then
    local failed=0
    run_presets_together "${@:1:$total_jobs}" || failed=1
    run_presets_together "${@:$total_jobs + 1}" || failed=1
    return $failed
  fi
  local preset failed=0 index=0
  local -A pids=() jobs=()
  for preset in "$@"; do
    jobs[$preset]=$((total_jobs / $# + (index++ < total_jobs % $# ? 1 : 0)))
  done
  mkdir -p build
  for preset in "$@"; do
    build_preset "$preset" -j "${jobs[$preset]}" >build/build-"$preset".log 2>&1 &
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
    ctest --preset "$preset" -j "${jobs[$preset]}" >build/ctest-"$preset".log 2>&1 &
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
