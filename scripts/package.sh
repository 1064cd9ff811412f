#!/usr/bin/env bash
# Builds every package into dist/ (or DIST_DIR), with SHA256SUMS and a
# CRC32C manifest that `tamvorn check -c CRC32C` verifies:
#   Tamvorn-<version>-windows.zip              x86/ and x64/, from win32 and win64
#   Tamvorn-<version>-linux-x86_64.tar.gz      the linux install tree
#   Tamvorn-<version>-linux-aarch64.tar.gz     the linux-arm64 install tree
#   tamvorn-<version>-py3-none-<platform>.whl  linux_x86_64, linux_aarch64, win32, win_amd64
#   Tamvorn.<version>.nupkg                    both DLLs, both .so files, the C# binding
#   libtamvorn1, libtamvorn-dev, tamvorn       .deb files for amd64 and arm64
# A preset's build tree is reused when it is there (scripts/test.sh makes
# them all), and otherwise configured and made, the library and the
# command only. Every artifact is the same bytes from any checkout of the
# same commit.
#   package.sh [DIST_DIR]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$source/dist}")
cd "$source"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
export SOURCE_DATE_EPOCH
packaging=$source/scripts/packaging

for preset in linux win32 win64 linux-arm64; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" --target tamvorn tamvorn_cli -j4 >/dev/null
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# Everything is made in out/ and moves to DIST_DIR at the end, in place of
# what an earlier run listed in SHA256SUMS there: the folder may hold files
# of its owner's, which stay.
out=$staging/out
mkdir "$out"

bash scripts/package-windows.sh build/win64 "$out" build/win32 >/dev/null

for pair in linux:x86_64 linux-arm64:aarch64; do
  preset=${pair%%:*} machine=${pair##*:}
  name=Tamvorn-$version-linux-$machine
  cmake --install "build/$preset" --prefix "$staging/$preset/$name" >/dev/null
  python3 "$packaging/archive.py" "$staging/$preset" "$out/$name.tar.gz"
done

so=libtamvorn.so.$version
for pair in linux_x86_64:linux/bin/$so linux_aarch64:linux-arm64/bin/$so \
  win32:win32/bin/Tamvorn.dll win_amd64:win64/bin/Tamvorn.dll; do
  python3 "$packaging/wheel.py" "build/${pair#*:}" "${pair%%:*}" "$version" "$out"
done

python3 "$packaging/nuget.py" "$version" "$out" win-x86=build/win32/bin/Tamvorn.dll \
  win-x64=build/win64/bin/Tamvorn.dll linux-x64="build/linux/bin/$so" linux-arm64="build/linux-arm64/bin/$so"

# The Debian packages install to /usr, so they have build trees of their own.
for arch in amd64 arm64; do
  bash "$packaging/deb.sh" "$arch" "build/deb-$arch" "$out" >/dev/null
done

cd "$out"
artifacts=$(find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
# shellcheck disable=SC2086
sha256sum $artifacts >SHA256SUMS
# shellcheck disable=SC2086
"$source/build/linux/bin/tamvorn" sum $artifacts >CRC32C
"$source/build/linux/bin/tamvorn" check -c CRC32C >/dev/null
sha256sum --quiet -c SHA256SUMS

mkdir -p "$dist"
if [ -f "$dist/SHA256SUMS" ]; then
  while read -r _ earlier; do
    earlier=${earlier#\*}
    rm -f -- "$dist/${earlier##*/}"
  done <"$dist/SHA256SUMS"
fi
rm -f -- "$dist/SHA256SUMS" "$dist/CRC32C"
# shellcheck disable=SC2086
mv -- $artifacts SHA256SUMS CRC32C "$dist/"
ls -l "$dist"
