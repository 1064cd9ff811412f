#!/usr/bin/env bash
# Times a move of one file to another file system through RenameFile (a host
# that calls the shared library) beside mv, ext4 to ext4 (two loop images)
# and ext4 to tmpfs, with the file in the page cache. The library flushes
# the copy before it takes the destination's name and mv does not, so mv is
# timed alone and followed by a sync of the moved file. Then a sparse file
# (1 GiB long, 4 KiB of data): time and the blocks it arrives with. Needs
# root, for the loop mounts.
#
# usage: bench/move_speed.sh [MiB] [repeats]     (defaults: 1024 MiB, 3 repeats)
#        TAMVORN_LIBRARY=path/libtamvorn.so bench/move_speed.sh   times another build
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-1024}
repeats=${2:-3}
source bench/lib.sh
configure "$native"
library=${TAMVORN_LIBRARY:-$PWD/$native/bin/libtamvorn.so} # another build to compare with

work=$PWD/$native/move_speed
cleanup() {
  for point in "$work"/a "$work"/b "$work"/t; do mountpoint -q "$point" && umount "$point"; done
  rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"/a "$work"/b "$work"/t
for volume in a b; do
  truncate -s $((mib * 2 + 256))M "$work/$volume.img"
  mkfs.ext4 -q "$work/$volume.img"
  mount -o loop "$work/$volume.img" "$work/$volume"
done
mount -t tmpfs -o size=$((mib * 2 + 256))m tmpfs "$work"/t
head -c $((mib * 1048576)) /dev/urandom >"$work/a/master"

seconds() { # command...: wall time of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# The system's own interpreter, which starts in a few milliseconds.
python=$(command -v /usr/bin/python3 || command -v python3)
rename_file() { "$python" - "$library" "$1" "$2" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.RenameFile.restype = ctypes.c_uint8
sys.exit(0 if lib.RenameFile(sys.argv[2].encode(), sys.argv[3].encode(), 0) == 1 else 1)
PY
}

mv_and_sync() { mv "$1" "$2" && sync "$2"; }

fresh_source() { # a copy of the master, written out and in the page cache
  rm -f "$work/a/source" "$1"
  cp "$work/a/master" "$work/a/source"
  sync
  cat "$work/a/source" >/dev/null
}

best() { # label target mover
  local label=$1 target=$2 mover=$3 best=
  for _ in $(seq "$repeats"); do
    fresh_source "$target"
    local took
    took=$(seconds "$mover" "$work/a/source" "$target")
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best=$took; fi
  done
  printf '%-34s %6.2f s  %7.0f MiB/s\n' "$label" "$best" "$(echo "$mib / $best" | bc -l)"
}

echo "$mib MiB, best of $repeats"
best "ext4 -> ext4, RenameFile" "$work/b/destination" rename_file
best "ext4 -> ext4, mv" "$work/b/destination" mv
best "ext4 -> ext4, mv + sync" "$work/b/destination" mv_and_sync
best "ext4 -> tmpfs, RenameFile" "$work/t/destination" rename_file
best "ext4 -> tmpfs, mv" "$work/t/destination" mv

rm -f "$work/a/source" "$work/b/destination"
head -c 4096 /dev/urandom >"$work/a/source"
truncate -s 1G "$work/a/source"
took=$(seconds rename_file "$work/a/source" "$work/b/destination")
echo "sparse 1 GiB (4 KiB data) ext4 -> ext4, RenameFile: $took s, $(stat -c %b "$work/b/destination") blocks of 512 bytes"
