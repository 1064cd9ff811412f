#!/usr/bin/env bash
# Times CheckCRC through the shared library on a file held in the page cache,
# beside rhash --crc32c and a plain read loop into a page-aligned
# 4,096,000-byte buffer (the copy bound), all in this one run, then the
# 32-bit DLL under wine and the 64-bit DLL under wine64 on the same file.
# Prints the ratios.
#
# usage: bench/file_speed.sh [MiB] [repeats]     (defaults: 1024 MiB, 5 repeats)
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-1024}
repeats=${2:-5}
source bench/lib.sh
configure_both
configure_windows64

cached_file "$mib"

best_rhash() {
  local best=
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    rhash --crc32c "$file" >/dev/null
    end=$(date +%s.%N)
    best=$(python3 -c "import sys; t=$end-$start; b='$best'; print(t if not b or t < float(b) else b)")
  done
  python3 -c "print(f'{$(stat -c %s "$file") / $best / 1e6:.1f}')"
}

prepare_wine
windows_file=$(winepath -w "$file" 2>/dev/null)

rhash_rate=$(best_rhash)
copy_rate=$("$native/bin/timing_host" read "$file" "$repeats")
check_rate=$("$native/bin/timing_host" check "$native/bin/libtamvorn.so" "$file" "$crc" "$repeats")
hardware_rate=$("$native/bin/timing_host" engine | awk '$1 == "hardware" && NF == 6 { print $2 }')
wine_rate=$(cd "$windows/bin" && wine timing_host.exe check Tamvorn.dll "$windows_file" "$crc" "$repeats" | tr -d '\r')
wine64_rate=$(in_wine64 timing_host.exe check Tamvorn.dll "$windows_file" "$crc" "$repeats")

python3 - "$mib" "$rhash_rate" "$copy_rate" "$check_rate" "$hardware_rate" "$wine_rate" "$wine64_rate" <<'PY'
import sys
mib, rhash, copy, check, hardware, wine, wine64 = sys.argv[1], *map(float, sys.argv[2:])
bound = 1 / (1 / copy + 1 / hardware)
print(f"file: {mib} MiB, cached; rates in MB/s")
print(f"  CheckCRC (native)        {check:9.1f}")
print(f"  rhash --crc32c           {rhash:9.1f}")
print(f"  read loop (copy bound)   {copy:9.1f}")
print(f"  hardware, in memory      {hardware:9.1f}")
print(f"  bound 1/(1/copy+1/hw)    {bound:9.1f}")
print(f"  CheckCRC (DLL, wine)     {wine:9.1f}")
print(f"  CheckCRC (x64, wine64)   {wine64:9.1f}")
print(f"CheckCRC / rhash           {check / rhash:6.3f}   target >= 1.6")
print(f"CheckCRC / bound           {check / bound:6.3f}   target >= 0.9")
print(f"DLL under wine / native    {wine / check:6.3f}   target >= 0.85")
print(f"x64 DLL, wine64 / native   {wine64 / check:6.3f}   target >= 0.85")
PY
