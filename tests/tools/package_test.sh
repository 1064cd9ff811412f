#!/usr/bin/env bash
# Installs the build into a directory of the build tree, then builds the
# example consumer against it with find_package and again with pkg-config,
# and runs both; also runs the installed command from the install tree.
#   package_test.sh BUILD_DIR SOURCE_DIR [TOOLCHAIN_FILE -- EMULATOR...]
# With a toolchain file the consumers are cross-built and run under the emulator.
set -euo pipefail
build=$1 source=$2 toolchain=${3:-}
emulator=()
[ $# -gt 4 ] && emulator=("${@:5}")
work=$(mktemp -d "$PWD/package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/install
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
head -c 5000000 /dev/urandom >"$work/sample"
crc=$(rhash --crc32c "$work/sample" | cut -c1-8)
wrong=$(printf '%08x' $((0x$crc ^ 1)))

# Checks one consumer: OK and exit 0 on the right CRC, FAILED and 1 otherwise.
expect_consumer() {
  local program=$1 out
  out=$(cd "$work" && "${emulator[@]}" "$program" sample "$crc" 2>/dev/null | tr -d '\r') ||
    fail "$program: exit $? on the right CRC"
  [ "$out" = "sample: OK" ] || fail "$program printed: $out"
  if out=$(cd "$work" && "${emulator[@]}" "$program" sample "$wrong" 2>/dev/null | tr -d '\r'); then
    fail "$program: exit 0 on a wrong CRC"
  fi
  [ "$out" = "sample: FAILED" ] || fail "$program printed: $out"
  echo "ok: $program"
}

if [ -z "$toolchain" ]; then
  lib=$(find "$prefix" -name 'libtamvorn.so.*.*.*' | head -1)
  [ -n "$lib" ] || fail "no versioned shared library installed"
  soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
  [ "$soname" = libtamvorn.so.1 ] || fail "SONAME is '$soname'"
  [ -e "$(dirname "$lib")/libtamvorn.so" ] || fail "no development link"

  cmake -S "$source/examples/consumer" -B "$work/cmake-consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/cmake-consumer" >/dev/null
  expect_consumer "$work/cmake-consumer/consumer"

  libdir=$(dirname "$lib")
  flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs tamvorn)
  # shellcheck disable=SC2086
  cc -Wall -Werror "$source/examples/consumer/consumer.c" $flags -Wl,-rpath,"$libdir" \
    -o "$work/pc-consumer"
  expect_consumer "$work/pc-consumer"

  # The installed command finds the installed library, not the build tree's.
  out=$(cd "$work" && "$prefix/bin/tamvorn" check sample "$crc")
  [ "$out" = "sample: OK" ] || fail "installed tamvorn printed: $out"
  echo "ok: installed tamvorn"
  exit 0
fi

dll=$prefix/bin/Tamvorn.dll
[ -f "$dll" ] && [ -f "$prefix/lib/Tamvorn.dll.a" ] && [ -f "$prefix/lib/Tamvorn.def" ] ||
  fail "DLL, import library or .def missing: $(cd "$prefix" && find . -type f | tr '\n' ' ')"

# find_package from the toolchain's re-rooted search would miss the prefix,
# so the package directory is named outright.
cmake -S "$source/examples/consumer" -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTamvorn_DIR="$prefix/lib/cmake/Tamvorn" \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
cp "$dll" "$work/cmake-consumer/"
expect_consumer "$work/cmake-consumer/consumer.exe"

mkdir "$work/pc-consumer"
flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs tamvorn)
# shellcheck disable=SC2086
i686-w64-mingw32-gcc -Wall -Werror "$source/examples/consumer/consumer.c" $flags \
  -o "$work/pc-consumer/consumer.exe"
cp "$dll" "$work/pc-consumer/"
expect_consumer "$work/pc-consumer/consumer.exe"

# The installed command runs with nothing but the DLL beside it.
out=$(cd "$work" && "${emulator[@]}" "$prefix/bin/tamvorn.exe" check sample "$crc" | tr -d '\r')
[ "$out" = "sample: OK" ] || fail "installed tamvorn.exe printed: $out"
echo "ok: installed tamvorn.exe"
