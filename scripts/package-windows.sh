#!/usr/bin/env bash
# Makes the Windows archive, Tamvorn-<version>-windows.zip, holding x86/ and
# x64/. It takes the built x64 tree (the win64 preset's, by default), builds
# the x86 half of what ships in a companion tree inside it, and runs cpack
# over both.
#   package-windows.sh [X64_BUILD_DIR [OUTPUT_DIR]]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source/build/win64}")
output=$(realpath "${2:-$build}")
companion=$build/x86-companion

[ -f "$build/bin/Tamvorn.dll" ] && [ -f "$build/CPackConfig.cmake" ] ||
  { echo "no built x64 tree in $build: cmake --preset win64 && cmake --build --preset win64" >&2; exit 1; }

cmake -S "$source" -B "$companion" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" -DTAMVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$companion" --target tamvorn tamvorn_cli >/dev/null
mkdir -p "$output"
(cd "$output" && cpack --config "$build/CPackConfig.cmake" -B "$output" >/dev/null)
ls "$output"/Tamvorn-*-windows.zip
