#!/usr/bin/env bash
# Installs the Debian packages that the builds, tests and benchmarks need.
# As root it installs what is missing; otherwise it prints the one command to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 clang-format-14 libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  googletest libbenchmark-dev libisal-dev rhash qemu-user
  libcli11-dev pkg-config python3 zip
  wine wine32:i386
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  mono-mcs mono-runtime fpc nsis
  exfatprogs exfat-fuse ntfs-3g dosfstools fusefat fuse3 util-linux
  strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "run: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
