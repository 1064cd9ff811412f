#!/usr/bin/env bash
# Times `tamvorn check -c` on a tree of small cached files beside
# `rhash -c --crc32c` on the same manifest, all in this one run: with -j 1
# and with the default jobs (one per processor). Then `tamvorn sum` beside
# `rhash --crc32c` on the same files: sum hashes with the engine linked in and
# keeps its buffers, so it shows what the command's own work costs and how it
# scales apart from CheckCRC. Prints the best wall time of each and the ratios
# against rhash. Another tamvorn binary, such as a build of an older commit,
# is timed beside it when given as the third argument.
#
# usage: bench/command_speed.sh [files] [repeats] [other-tamvorn]
#        (defaults: 20000 files of 1 KiB, 5 repeats)
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-20000}
repeats=${2:-5}
other=${3:-}
source bench/lib.sh
configure "$native"
tamvorn=$PWD/$native/bin/tamvorn
[ -z "$other" ] || other=$(realpath "$other")

# 200 files to a directory, each of 1,024 random bytes; kept between runs.
tree=$native/command_tree_$files
if [ ! -f "$tree/manifest.crc" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(20000)
for index in range(count):
    directory = os.path.join(root, f"d{index // 200:03d}")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, f"f{index % 200:03d}.bin"), "wb") as stream:
        stream.write(generator.randbytes(1024))
PY
  (cd "$tree" && find d* -type f | sort | xargs "$tamvorn" sum -j 1 >manifest.tmp && mv manifest.tmp manifest.crc)
fi
cd "$tree"
cat d*/* >/dev/null # into the page cache

# Best wall time in seconds of a command whose output is thrown away; it
# must pass, or the figure would time a failure.
best_time() {
  python3 - "$repeats" "$@" <<'PY'
import subprocess, sys, time
repeats, command = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(repeats):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None or elapsed < best else best
print(f"{best:.4f}")
PY
}

rhash_time=$(best_time rhash -c --crc32c manifest.crc)
serial_time=$(best_time "$tamvorn" check -j 1 -c manifest.crc)
parallel_time=$(best_time "$tamvorn" check -c manifest.crc)
other_time=
[ -z "$other" ] || other_time=$(best_time "$other" check -c manifest.crc)
mapfile -t paths < <(cut -c11- manifest.crc)
rhash_sum_time=$(best_time rhash --crc32c "${paths[@]}")
sum_serial_time=$(best_time "$tamvorn" sum -j 1 "${paths[@]}")
sum_parallel_time=$(best_time "$tamvorn" sum "${paths[@]}")

python3 - "$files" "$(nproc)" "$rhash_time" "$serial_time" "$parallel_time" "$other_time" "$rhash_sum_time" \
  "$sum_serial_time" "$sum_parallel_time" <<'PY'
import sys
files, processors = sys.argv[1], sys.argv[2]
rhash, serial, parallel = map(float, sys.argv[3:6])
other = float(sys.argv[6]) if sys.argv[6] else None
rhash_sum, sum_serial, sum_parallel = map(float, sys.argv[7:10])
print(f"check -c on {files} files of 1 KiB, cached; best wall time, rhash / tamvorn")
print(f"  rhash -c --crc32c                 {rhash:7.3f} s")
print(f"  tamvorn check -c, -j 1            {serial:7.3f} s   {rhash / serial:5.2f} x rhash (target >= 1.0)")
print(f"  tamvorn check -c, {processors:>2} jobs         {parallel:7.3f} s   {rhash / parallel:5.2f} x rhash (target >= 5.0)")
if other is not None:
    print(f"  other tamvorn check -c            {other:7.3f} s   {rhash / other:5.2f} x rhash")
print(f"sum on the same files")
print(f"  rhash --crc32c                    {rhash_sum:7.3f} s")
print(f"  tamvorn sum, -j 1                 {sum_serial:7.3f} s   {rhash_sum / sum_serial:5.2f} x rhash")
print(f"  tamvorn sum, {processors:>2} jobs              {sum_parallel:7.3f} s   {rhash_sum / sum_parallel:5.2f} x rhash")
PY
