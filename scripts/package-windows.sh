#!/usr/bin/env bash
# Makes the Windows archive, Tamvorn-<version>-windows.zip, holding x86/ and
# x64/. It installs the built x64 tree (the win64 preset's, by default) and
# an x86 one into one folder and packs it, the same bytes from any checkout
# of the same commit. The x86 tree is X86_BUILD_DIR, configured there as a
# companion (library and command only) unless it is built already; by
# default the win32 preset's when that is built, else a companion tree
# inside the x64 one.
#   package-windows.sh [X64_BUILD_DIR [OUTPUT_DIR [X86_BUILD_DIR]]]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source/build/win64}")
output=$(realpath "${2:-$build}")
x86=${3:-}

[ -f "$build/bin/Tamvorn.dll" ] && [ -f "$build/cmake_install.cmake" ] ||
  { echo "no built x64 tree in $build: cmake --preset win64 && cmake --build --preset win64" >&2; exit 1; }
if [ -z "$x86" ]; then
  x86=$build/x86-companion
  [ -f "$source/build/win32/bin/Tamvorn.dll" ] && x86=$source/build/win32
fi
if [ ! -f "$x86/build.ninja" ]; then
  cmake -S "$source" -B "$x86" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" -DTAMVORN_BUILD_TESTS=OFF >/dev/null
fi
for tree in "$build" "$x86"; do
  cmake --build "$tree" --target tamvorn tamvorn_cli >/dev/null
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=Tamvorn-$version-windows
mkdir -p "$output"
staging=$(mktemp -d "$output/.staging-XXXXXX")
trap 'rm -rf "$staging"' EXIT
for tree in "$build" "$x86"; do
  cmake --install "$tree" --prefix "$staging/$name" >/dev/null
done
python3 "$source/scripts/packaging/archive.py" "$staging" "$output/$name.zip"
ls "$output/$name.zip"
