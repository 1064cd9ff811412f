#!/usr/bin/env bash
# Installs the Debian 12 (bookworm) packages that one set of jobs needs:
#   install-deps.sh [demo|test]
# demo: what scripts/demo.sh builds and runs with (the compiler, CMake,
# Ninja, CLI11 and Python). test, the default: everything the builds, tests
# and benchmarks need, the demo's set included.
# As root it installs what is missing; otherwise it prints the one command to run.
set -euo pipefail

set_name=${1:-test}
demo_packages=(cmake ninja-build g++ libcli11-dev python3)
case $set_name in
  demo)
    packages=("${demo_packages[@]}")
    locales=()
    ;;
  test)
    packages=(
      "${demo_packages[@]}" clang-14 clang-format-14 libclang-rt-14-dev
      g++-mingw-w64-i686 binutils-mingw-w64-i686
      googletest libbenchmark-dev libisal-dev rhash qemu-user
      pkg-config zip
      wine wine32:i386
      g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
      g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static
      g++-i686-linux-gnu libc6-dev-i386-cross
      mono-mcs mono-runtime mono-xbuild libmono-posix4.0-cil fpc nsis
      python3-build python3-setuptools python3-wheel python3-venv lintian
      exfatprogs exfat-fuse ntfs-3g dosfstools fusefat fuse3 util-linux
      strace locales groff-base
    )
    # Wine stores non-ASCII file names only under a locale that the host has
    # generated; the Windows path tests run under these (tests/CMakeLists.txt).
    locales=(ja_JP.UTF-8 de_DE.UTF-8)
    ;;
  *)
    echo "usage: install-deps.sh [demo|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
missing_locales=()
for l in "${locales[@]}"; do
  [ "$(LC_ALL=$l locale charmap 2>/dev/null)" = UTF-8 ] || missing_locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

# Only wine32 comes from the i386 architecture.
needs_i386=0
for p in "${missing[@]}"; do
  [[ $p == *:i386 ]] && needs_i386=1
done

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || {
    echo "missing packages ($set_name): ${missing[*]}" >&2
    add_i386=""
    [ $needs_i386 -eq 0 ] || add_i386="sudo dpkg --add-architecture i386 && "
    echo "run: ${add_i386}sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  }
  [ ${#missing_locales[@]} -eq 0 ] || {
    echo "missing locales: ${missing_locales[*]}" >&2
    echo "run: enable them in /etc/locale.gen, then sudo locale-gen" >&2
  }
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if [ $needs_i386 -eq 1 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  for l in "${locales[@]}"; do
    grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >>/etc/locale.gen
  done
  locale-gen --keep-existing
fi
