#!/usr/bin/env bash
# Runs the tests of presets already built as a small, busy machine would:
# on two processors (the first two this process may use), two jobs at a
# time, with two busy loops on the same processors taking their share. A
# test that waits a fixed time for another process, or holds a tight time
# budget, fails here first. The loops end with the script, however it ends.
# Each preset's log is build/ctest-PRESET-under-load.log.
#   test-under-load.sh PRESET... [-- CTEST_ARGUMENTS...]
# for instance: test-under-load.sh linux tsan -- -R '^tamvorn_command'
set -euo pipefail
cd "$(dirname "$0")/.."

presets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  presets+=("$1")
  shift
done
[ $# -eq 0 ] || shift
[ ${#presets[@]} -gt 0 ] || { echo "usage: $0 PRESET... [-- CTEST_ARGUMENTS...]" >&2; exit 2; }

processors=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loops[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_loops EXIT
for _ in 1 2; do
  taskset -c "$processors" bash -c 'while :; do :; done' &
  loops+=($!)
done

failed=0
mkdir -p build
for preset in "${presets[@]}"; do
  echo "== $preset under load, on processors $processors beside two busy loops"
  taskset -c "$processors" ctest --preset "$preset" -j 2 "$@" 2>&1 | tee build/ctest-"$preset"-under-load.log ||
    failed=1
done
exit $failed
