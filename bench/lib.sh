# Shared by the benchmark scripts: the Release trees and wine's settings.
# Source it from the repository's top directory.
native=build/bench-linux
windows=build/bench-win32
windows64=build/bench-win64

configure() { # build-dir [extra cmake args]
  local dir=$1
  shift
  cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMVORN_BUILD_BENCHMARKS=ON \
    -DTAMVORN_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "${TAMVORN_JOBS:-$(nproc)}" >/dev/null
}

configure_both() {
  configure "$native"
  configure "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
}

configure_windows64() { configure "$windows64" -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake; }

# cached_file MiB: sets file to a file of random bytes of that size in the
# native tree, written once and kept between runs, reads it into the page
# cache, and sets crc to its CRC-32C in hex.
cached_file() {
  file=$native/file_speed_${1}MiB.bin
  if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne $(($1 * 1048576)) ]; then
    head -c $(($1 * 1048576)) /dev/urandom >"$file"
  fi
  cat "$file" >/dev/null
  crc=$(rhash --printf='%{crc32c}' "$file")
}

export WINEPREFIX=$PWD/$windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
prepare_wine() { [ -d "$WINEPREFIX" ] || { wineboot --init && wineserver -w; }; }

# in_wine64 PROGRAM ARGS...: runs a program of the x64 tree from its bin/, in
# that tree's own prefix, made on first use: a 64-bit prefix, which takes the
# wine64 loader.
in_wine64() {
  (
    export WINEPREFIX=$PWD/$windows64/wineprefix WINELOADER=/usr/lib/wine/wine64
    [ -d "$WINEPREFIX" ] || { "$WINELOADER" wineboot --init && wineserver -w; }
    cd "$windows64/bin" && "$WINELOADER" "$@" | tr -d '\r'
  )
}
