# Shared by the benchmark scripts: the two Release trees and wine's settings.
# Source it from the repository's top directory.
native=build/bench-linux
windows=build/bench-win32

configure() { # build-dir [extra cmake args]
  local dir=$1
  shift
  cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMVORN_BUILD_BENCHMARKS=ON \
    -DTAMVORN_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" >/dev/null
}

configure_both() {
  configure "$native"
  configure "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
}

export WINEPREFIX=$PWD/$windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
prepare_wine() { [ -d "$WINEPREFIX" ] || { wineboot --init && wineserver -w; }; }
