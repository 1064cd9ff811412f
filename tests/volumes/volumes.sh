#!/usr/bin/env bash
# The rename tests' real file systems, made and mounted once per test run:
#   volumes.sh setup DIR [WINEPREFIX]   mounts DIR/exfat and DIR/exfat2 (two
#                                       exFAT volumes), DIR/ntfs, DIR/fat,
#                                       DIR/ext4 and DIR/full (a 1 MiB tmpfs);
#                                       with a prefix, DIR/full alone, mapped
#                                       as its drive U:
#   volumes.sh cleanup DIR [WINEPREFIX] unmounts and removes them all
# A file system that cannot be had leaves DIR/NAME.skip saying why, and the
# tests that need it skip with that message.
set -uo pipefail
action=$1 dir=$2 prefix=${3:-}
names=(exfat exfat2 ntfs fat ext4 full)

unmount() {
  local point=$dir/$1
  if mountpoint -q "$point"; then
    umount "$point" 2>/dev/null || fusermount -u "$point" 2>/dev/null || umount -l "$point"
  fi
}

cleanup() {
  for name in "${names[@]}"; do unmount "$name"; done
  for loop in "$dir"/*.loop; do
    [ -f "$loop" ] && losetup -d "$(cat "$loop")" 2>/dev/null
  done
  [ -n "$prefix" ] && rm -f "$prefix/dosdevices/u:"
  rm -rf "$dir"
}

# The line of a tool's output that says why it failed: the first one that
# sounds like an error, else the last one.
reason() {
  local said
  said=$(grep -iE 'denied|not permitted|fail|error|cannot|unknown|no such' <<<"$1" | head -n 1)
  echo "${said:-$(tail -n 1 <<<"$1")}"
}

# Runs a step, and on failure records its message as the reason to skip.
attempt() {
  local name=$1
  shift
  local output
  if ! output=$("$@" 2>&1); then
    echo "cannot mount $name: $1 failed: $(reason "$output")" >"$dir/$name.skip"
    return 1
  fi
}

# Mounts DIR/NAME, and checks that the mount took: fusefat reports success
# even when fusermount was refused.
attempt_mount() {
  local name=$1
  shift
  local output
  output=$("$@" 2>&1)
  local status=$?
  if [ $status -ne 0 ] || ! mountpoint -q "$dir/$name"; then
    echo "cannot mount $name: $1 failed: $(reason "$output")" >"$dir/$name.skip"
    return 1
  fi
}

image() { truncate -s 8M "$dir/$1.img"; }

# exfat-fuse mounts block devices only, so the image goes through a loop device.
mount_exfat_named() {
  local name=$1
  image "$name" && attempt "$name" mkfs.exfat "$dir/$name.img" || return
  local loop
  loop=$(losetup -f --show "$dir/$name.img" 2>"$dir/$name.skip") || {
    echo "cannot mount $name: no loop device: $(cat "$dir/$name.skip")" >"$dir/$name.skip"
    return
  }
  rm -f "$dir/$name.skip"
  echo "$loop" >"$dir/$name.loop"
  attempt_mount "$name" mount.exfat-fuse "$loop" "$dir/$name"
}

mount_exfat() { mount_exfat_named exfat; }

mount_exfat2() { mount_exfat_named exfat2; }

mount_ext4() { image ext4 && attempt ext4 mkfs.ext4 -q "$dir/ext4.img" && attempt_mount ext4 mount -o loop "$dir/ext4.img" "$dir/ext4"; }

mount_ntfs() { image ntfs && attempt ntfs mkntfs -F -q -f "$dir/ntfs.img" && attempt_mount ntfs ntfs-3g "$dir/ntfs.img" "$dir/ntfs"; }

mount_fat() { image fat && attempt fat mkfs.vfat "$dir/fat.img" && attempt_mount fat fusefat -o rw+ "$dir/fat.img" "$dir/fat"; }

mount_full() { attempt_mount full mount -t tmpfs -o size=1m tmpfs "$dir/full"; }

setup() {
  cleanup
  mkdir -p "$dir"
  # The Windows build's tests reach only the full volume, through its drive.
  local wanted=("${names[@]}")
  [ -n "$prefix" ] && wanted=(full)
  for name in "${wanted[@]}"; do
    mkdir -p "$dir/$name"
    if [ "$(id -u)" -ne 0 ]; then
      echo "cannot mount $name: mounting needs root" >"$dir/$name.skip"
    else
      "mount_$name"
    fi
  done
  if [ -n "$prefix" ] && [ ! -f "$dir/full.skip" ]; then
    ln -sfn "$dir/full" "$prefix/dosdevices/u:"
  fi
  # What will be skipped, and why, for the test log.
  cat "$dir"/*.skip 2>/dev/null
  return 0
}

case $action in
setup) setup ;;
cleanup) cleanup ;;
*) echo "usage: $0 setup|cleanup DIR [WINEPREFIX]" >&2; exit 2 ;;
esac
