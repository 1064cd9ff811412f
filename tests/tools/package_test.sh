#!/usr/bin/env bash
# Installs the build into a directory of the build tree, then builds the
# example consumer against it with find_package and again with pkg-config,
# and runs both; also runs the installed command from the install tree.
#   package_test.sh BUILD_DIR SOURCE_DIR [TOOLCHAIN_FILE -- EMULATOR...]
# With a toolchain file the consumers are cross-built and run under the
# emulator, for Linux on another processor or for Windows.
set -euo pipefail
build=$1 source=$2 toolchain=${3:-}
emulator=()
[ $# -gt 4 ] && emulator=("${@:5}")
work=$(mktemp -d "$PWD/package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/install
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=consumers.sh
source "$(dirname "$0")/consumers.sh"
cmake --install "$build" --prefix "$prefix" >/dev/null
make_sample
# The README ships with what its links reach: the docs, bindings and examples.
docs=$prefix/share/doc/Tamvorn
[ -f "$docs/README.md" ] || docs=$prefix
python3 "$(dirname "$0")/shipped_links.py" "$docs"

lib=$(find "$prefix" -name 'libtamvorn.so.*.*.*' | head -1)
if [ -n "$lib" ]; then
  soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
  [ "$soname" = libtamvorn.so.1 ] || fail "SONAME is '$soname'"
  [ -e "$(dirname "$lib")/libtamvorn.so" ] || fail "no development link"
  expect_linux_consumers "$prefix" "$(dirname "$lib")" "$toolchain"
  for file in share/man/man1/tamvorn.1 share/bash-completion/completions/tamvorn; do
    [ -f "$prefix/$file" ] || fail "$file missing"
  done

  # The installed command finds the installed library, not the build tree's.
  out=$(cd "$work" && "${emulator[@]}" "$prefix/bin/tamvorn" check sample "$crc")
  [ "$out" = "sample: OK" ] || fail "installed tamvorn printed: $out"
  echo "ok: installed tamvorn"
  exit 0
fi
[ -n "$toolchain" ] || fail "no versioned shared library installed"

# The build installs its own architecture's folder, and only that one.
arch=$(find "$prefix" -mindepth 2 -maxdepth 2 -name Tamvorn.dll -printf '%h\n' | xargs -r basename)
[ "$arch" = x86 ] || [ "$arch" = x64 ] || fail "no x86/ or x64/ folder with the DLL: $(cd "$prefix" && find . -type f | tr '\n' ' ')"
for file in Tamvorn.dll Tamvorn.dll.a Tamvorn.def tamvorn.exe pkgconfig/tamvorn.pc; do
  [ -f "$prefix/$arch/$file" ] || fail "$arch/$file missing"
done
[ -f "$prefix/lib/cmake/Tamvorn/$arch/TamvornTargets.cmake" ] || fail "no $arch CMake targets"
expect_windows_consumers "$prefix" "$arch" "$toolchain"

# A consumer of the other architecture is told that this install lacks it.
other=x86_64-w64-mingw32
[ "$arch" = x64 ] && other=i686-w64-mingw32
if out=$(cmake -S "$source/examples/consumer" -B "$work/other-consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$(dirname "$toolchain")/$other.cmake" -DCMAKE_PREFIX_PATH="$prefix" 2>&1); then
  fail "a consumer of the other architecture was configured"
fi
grep -q "has no build for a" <<<"$out" || fail "the other architecture's consumer was told: $out"
echo "ok: the other architecture's consumer is refused"
