#!/usr/bin/env bash
# A short run of every benchmark, to keep them building and working; the
# figures from it mean little. Full runs are in docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

echo "== benchmarks (smoke run)"
bench/file_speed.sh 16 1 # also builds the benchmark trees
bench/dll_speed.sh 16 1
python3 bench/engine_ratios.py "$native/bin/engine_bench" --benchmark_min_time=0.01
"$native/bin/timing_host" engine >/dev/null
(cd "$windows/bin" && wine timing_host.exe engine >/dev/null)
in_wine64 timing_host.exe engine >/dev/null

# The host workloads, on a three-file manifest (bench/workloads.py runs them
# in full).
top=$PWD
smoke=$(mktemp -d "$native/smoke.XXXXXX")
trap 'rm -rf "$top/$smoke"' EXIT
cd "$smoke"
for name in a b c; do head -c 5000 /dev/urandom >"$name"; done
printf '%s\n' a b c | rhash --printf='%{crc32c}  %p\n' --file-list=- >list.txt
workloads=$top/$native/bin/workloads
for mode in "check $top/$native/bin/libtamvorn.so" isal read; do
  $workloads $mode list.txt 2 1 >/dev/null
done
$workloads window list.txt 128000 64 0 1 >/dev/null
$workloads rss "$top/$native/bin/libtamvorn.so" a >/dev/null
wine "$top/$windows/bin/workloads.exe" check "$top/$windows/bin/Tamvorn.dll" list.txt 1 1 >/dev/null
echo "workloads: ran"
