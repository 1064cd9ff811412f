# Sourced by the package and archive tests: builds the example consumer
# against an installed Tamvorn and checks what it prints. The caller sets
# `work` (a scratch directory), `source` (the source tree) and `emulator`
# (an array, empty for native programs), and defines fail().

# A sample of several chunks, its CRC and a wrong one.
make_sample() {
  head -c 5000000 /dev/urandom >"$work/sample"
  crc=$(rhash --crc32c "$work/sample" | cut -c1-8)
  wrong=$(printf '%08x' $((0x$crc ^ 1)))
}

# expect_consumer PROGRAM: OK and exit 0 on the right CRC, FAILED and 1 otherwise.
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

# expect_linux_consumers PREFIX LIBDIR [TOOLCHAIN_FILE]: builds the consumer
# against the install at PREFIX, whose library is in LIBDIR, once through
# find_package and once through pkg-config, and runs both. With a toolchain
# file both are cross-built, with the compiler named after its triple.
expect_linux_consumers() {
  local prefix=$1 libdir=$2 toolchain=${3:-}
  local cc=cc configure=(-DCMAKE_PREFIX_PATH="$prefix")
  if [ -n "$toolchain" ]; then
    cc=$(basename "$toolchain" .cmake)-gcc
    # find_package from the toolchain's re-rooted search would miss the
    # prefix, so the package directory is named outright.
    configure=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTamvorn_DIR="$libdir/cmake/Tamvorn")
  fi
  cmake -S "$source/examples/consumer" -B "$work/cmake-consumer" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$work/cmake-consumer" >/dev/null
  expect_consumer "$work/cmake-consumer/consumer"

  local flags
  flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs tamvorn)
  # shellcheck disable=SC2086
  "$cc" -Wall -Werror "$source/examples/consumer/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/pc-consumer"
  expect_consumer "$work/pc-consumer"
}

# expect_windows_consumers PREFIX ARCH TOOLCHAIN_FILE: cross-builds the
# consumer for ARCH (x86 or x64) against the install at PREFIX, once through
# find_package and once through pkg-config, and runs both with the DLL
# beside them.
expect_windows_consumers() {
  local prefix=$1 arch=$2 toolchain=$3
  local dll=$prefix/$arch/Tamvorn.dll out=$work/consumer-$arch
  local cc
  cc=$(basename "$toolchain" .cmake)-gcc
  # As docs/building.md builds it: the prefix through CMAKE_PREFIX_PATH, and
  # linked statically, so that only the DLL has to sit beside it.
  cmake -S "$source/examples/consumer" -B "$out/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
  cmake --build "$out/cmake" >/dev/null
  cp "$dll" "$out/cmake/"
  expect_consumer "$out/cmake/consumer.exe"

  mkdir -p "$out/pc"
  local flags
  flags=$(PKG_CONFIG_LIBDIR="$prefix/$arch/pkgconfig" pkg-config --cflags --libs tamvorn)
  # shellcheck disable=SC2086
  "$cc" -Wall -Werror "$source/examples/consumer/consumer.c" $flags -o "$out/pc/consumer.exe"
  cp "$dll" "$out/pc/"
  expect_consumer "$out/pc/consumer.exe"

  # The installed command runs with nothing but the DLL beside it.
  out=$(cd "$work" && "${emulator[@]}" "$prefix/$arch/tamvorn.exe" check sample "$crc" | tr -d '\r')
  [ "$out" = "sample: OK" ] || fail "installed $arch/tamvorn.exe printed: $out"
  echo "ok: installed $arch/tamvorn.exe"
}
