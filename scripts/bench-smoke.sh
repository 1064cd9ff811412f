#!/usr/bin/env bash
# A short run of every benchmark, to keep them building and working; the
# figures from it mean little. Full runs are in docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== benchmarks (smoke run)"
bench/file_speed.sh 16 1 # also builds the benchmark trees
python3 bench/engine_ratios.py build/bench-linux/bin/engine_bench --benchmark_min_time=0.01
build/bench-linux/bin/timing_host engine >/dev/null
(cd build/bench-win32/bin && WINEPREFIX=$PWD/../wineprefix WINEDEBUG=-all wine timing_host.exe engine >/dev/null)
(cd build/bench-win64/bin && WINEPREFIX=$PWD/../wineprefix WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 \
  /usr/lib/wine/wine64 timing_host.exe engine >/dev/null)
