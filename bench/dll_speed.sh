#!/usr/bin/env bash
# Times CheckCRC on one file held in the page cache through the native
# library, the 32-bit DLL under wine and the x64 DLL under wine64, in
# interleaved rounds: each round takes one measure of each in turn, so that a
# burst of load on the machine falls on all of them. Each measure is the
# better of two checks in one process, so that the first use's table build
# is not timed. Prints the best round of each and the ratios to the native
# library.
#
# usage: bench/dll_speed.sh [MiB] [rounds] [OTHER-TREE]   (defaults: 1024 MiB, 7 rounds)
# OTHER-TREE, a checkout of another revision with its own build/bench-*
# trees built (bench/lib.sh's layout), adds its three libraries to the same
# rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-1024}
rounds=${2:-7}
other=${3:-}
source bench/lib.sh
configure_both
configure_windows64
prepare_wine

cached_file "$mib"
windows_file=$(winepath -w "$file" 2>/dev/null)

native_check() { # tree
  "$1/$native/bin/timing_host" check "$1/$native/bin/libtamvorn.so" "$file" "$crc" 2
}
wine_check() { # tree
  (cd "$1/$windows/bin" && wine timing_host.exe check Tamvorn.dll "$windows_file" "$crc" 2 | tr -d '\r')
}
wine64_check() { # tree
  (cd "$1" && in_wine64 timing_host.exe check Tamvorn.dll "$windows_file" "$crc" 2)
}

trees=("$PWD")
[ -n "$other" ] && trees+=("$(cd "$other" && pwd)")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$(mktemp)
for round in $(seq "$rounds"); do
  for index in "${!trees[@]}"; do
    tree=${trees[$index]}
    echo "$index native $(native_check "$tree")" >>"$results"
    echo "$index wine $(wine_check "$tree")" >>"$results"
    echo "$index wine64 $(wine64_check "$tree")" >>"$results"
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$mib" "$rounds" "$results" "${trees[@]}" <<'PY'
import sys
mib, rounds, results, trees = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
best = {}
for line in open(results):
    index, kind, rate = line.split()
    key = (int(index), kind)
    best[key] = max(best.get(key, 0.0), float(rate))
print(f"file: {mib} MiB, cached; best of {rounds} interleaved rounds; MB/s")
for index, tree in enumerate(trees):
    native, wine, wine64 = (best[(index, kind)] for kind in ("native", "wine", "wine64"))
    print(f"{tree}")
    print(f"  CheckCRC, native library    {native:9.1f}")
    print(f"  CheckCRC, 32-bit DLL, wine  {wine:9.1f}   / native {wine / native:.3f}   target >= 0.85")
    print(f"  CheckCRC, x64 DLL, wine64   {wine64:9.1f}   / native {wine64 / native:.3f}   target >= 0.95")
PY
rm -f "$results"
