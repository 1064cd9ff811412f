# Sourced by the test scripts: configure, build and test one CMake preset,
# keeping ctest's closing line so that the totals can be given at the end.
summary_log=build/test-summary.log

run_preset() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  mkdir -p build
  ctest --preset "$preset" | tee build/ctest-"$preset".log
  grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' build/ctest-"$preset".log |
    sed "s/^/$preset: /" >>"$summary_log"
}

# One line over every preset run so far: "N passed, N failed".
print_totals() {
  awk '{ for (i = 1; i <= NF; ++i) if ($i == "out" && $(i + 1) == "of") total += $(i + 2);
         for (i = 1; i <= NF; ++i) if ($i == "failed" && $(i - 1) == "tests") failed += $(i - 2) }
       END { printf "%d passed, %d failed\n", total - failed, failed }' "$summary_log"
}
