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
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static
  mono-mcs mono-runtime fpc nsis
  exfatprogs exfat-fuse ntfs-3g dosfstools fusefat fuse3 util-linux
  strace locales
)

# Wine stores non-ASCII file names only under a locale that the host has
# generated; the Windows path tests run under these (tests/CMakeLists.txt).
locales=(ja_JP.UTF-8 de_DE.UTF-8)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
missing_locales=()
for l in "${locales[@]}"; do
  [ "$(LC_ALL=$l locale charmap 2>/dev/null)" = UTF-8 ] || missing_locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || {
    echo "missing packages: ${missing[*]}" >&2
    echo "run: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  }
  [ ${#missing_locales[@]} -eq 0 ] || {
    echo "missing locales: ${missing_locales[*]}" >&2
    echo "run: enable them in /etc/locale.gen, then sudo locale-gen" >&2
  }
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  for l in "${locales[@]}"; do
    grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >>/etc/locale.gen
  done
  locale-gen --keep-existing
fi
