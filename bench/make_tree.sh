#!/usr/bin/env bash
# Writes the benchmark trees under DIR, once: files are kept between runs
# and only what is missing is made, so a second call costs a few seconds.
#
#   DIR/small/NN/file-NNNNN   20,000 files of 1 KiB, 200 to a directory
#   DIR/large/file-NNN        200 files of 1 to 50 MiB (5.1 GB in all)
#   DIR/sizes/NAME.bin        one file each of 4 KiB, 64 KiB, 1 MiB,
#                             4,096,000 B, 64 MiB and 1 GiB
#   DIR/small.txt, large.txt, tree.txt (both), sizes/NAME.txt
#                             manifests of "crc  path" lines, paths relative
#                             to DIR, read by `rhash -c --crc32c` and by
#                             `tamvorn check -c` (run them from DIR)
#
# usage: bench/make_tree.sh DIR [small|large|sizes]...   (default: all three)
# Contents are random; the large files are slices of one 50 MiB random pool,
# which is enough for a page-cache benchmark and writes 5 GB in seconds.
set -euo pipefail

dir=${1:?usage: make_tree.sh DIR [small|large|sizes]...}
shift
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(small large sizes)
mkdir -p "$dir"
cd "$dir"

MiB=1048576

# "crc  path" for each path on stdin, in the order given.
manifest() { rhash --printf='%{crc32c}  %p\n' --file-list=-; }

make_small() {
  [ -f small.txt ] && [ "$(wc -l <small.txt)" -eq 20000 ] && return
  python3 - <<'PY'
import os
for d in range(100):
    os.makedirs(f"small/{d:02d}", exist_ok=True)
    for f in range(200):
        with open(f"small/{d:02d}/file-{d * 200 + f:05d}", "wb") as out:
            out.write(os.urandom(1024))
PY
  find small -type f | sort | manifest >small.txt
}

make_pool() {
  [ "$(stat -c %s pool.bin 2>/dev/null || echo 0)" -eq $((50 * MiB)) ] || head -c $((50 * MiB)) /dev/urandom >pool.bin
}

# Sizes spread evenly over 1..50 MiB, in an order that mixes them.
make_large() {
  [ -f large.txt ] && [ "$(wc -l <large.txt)" -eq 200 ] && return
  make_pool
  mkdir -p large
  for i in $(seq 0 199); do
    local size=$(((1 + i * 37 % 50) * MiB)) name
    name=$(printf 'large/file-%03d' "$i")
    [ "$(stat -c %s "$name" 2>/dev/null || echo 0)" -eq "$size" ] || head -c "$size" pool.bin >"$name"
  done
  find large -type f | sort | manifest >large.txt
}

make_sizes() {
  mkdir -p sizes
  local name size
  for entry in 4KiB:4096 64KiB:65536 1MiB:$MiB 4096000B:4096000 64MiB:$((64 * MiB)) 1GiB:$((1024 * MiB)); do
    name=sizes/${entry%%:*}.bin size=${entry#*:}
    if [ "$(stat -c %s "$name" 2>/dev/null || echo 0)" -ne "$size" ]; then
      head -c "$size" /dev/urandom >"$name"
      echo "$name" | manifest >"${name%.bin}.txt"
    fi
  done
}

for part in "${parts[@]}"; do
  case $part in
  small) make_small ;;
  large) make_large ;;
  sizes) make_sizes ;;
  *) echo "make_tree.sh: unknown part $part" >&2 && exit 2 ;;
  esac
done
if [ -f small.txt ] && [ -f large.txt ]; then cat small.txt large.txt >tree.txt; fi
