#!/usr/bin/env bash
# Builds the Debian packages for one architecture from a build configured
# for /usr, and writes them to OUTPUT_DIR:
#   libtamvorn1     the shared object, with its shlibs and symbols files
#   libtamvorn-dev  the header, the .so link, the CMake package, the .pc
#                   file, and the README with the docs, bindings and examples
#   tamvorn         the command, with the man page and completion that the
#                   install tree holds
#   deb.sh amd64|arm64 BUILD_DIR OUTPUT_DIR
set -euo pipefail
# A package records the modes of what it holds, and dpkg-deb takes no
# private control folder: everything here is made world-readable.
umask 022
arch=$1 build=$2 output=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
case $arch in
amd64) triplet=x86_64-linux-gnu toolchain=() objdump=objdump ;;
arm64)
  triplet=aarch64-linux-gnu toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/aarch64-linux-gnu.cmake")
  objdump=aarch64-linux-gnu-objdump
  ;;
*) echo "no Debian architecture $arch" >&2; exit 2 ;;
esac

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMVORN_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$triplet" "${toolchain[@]}" >/dev/null
cmake --build "$build" --target tamvorn tamvorn_cli -j4 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
tree=$staging/tree
DESTDIR=$tree cmake --install "$build" >/dev/null
lib=usr/lib/$triplet

# The lowest C library that has every versioned symbol the binary uses.
glibc_needed() {
  "$objdump" -T "$1" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -1
}

# package NAME: an empty package tree with the copyright and changelog that
# every Debian package carries.
package() {
  local root=$staging/$1
  mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$1"
  cp "$source/LICENSE" "$root/usr/share/doc/$1/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Version %s.\n\n -- %s  %s\n' "$1" "$version" "$version" \
    "$maintainer" "$(date -u -R -d "@$epoch")" | gzip -9n >"$root/usr/share/doc/$1/changelog.gz"
  echo "$root"
}

# control ROOT NAME SECTION DEPENDS DESCRIPTION...: the control file, with
# the installed size.
control() {
  local root=$1 name=$2 section=$3 depends=$4 summary=$5 size
  shift 5
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  {
    echo "Package: $name"
    echo "Version: $version"
    echo "Architecture: $arch"
    [ "$name" = tamvorn ] || echo "Multi-Arch: same"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    [ -z "$depends" ] || echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    for line in "$@"; do
      echo " $line"
    done
  } >"$root/DEBIAN/control"
}

build_package() {
  local root=$1
  find "$root" -depth -exec touch --no-dereference -d "@$epoch" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$output" >/dev/null
}

maintainer="The Tamvorn developers <maintainers@tamvorn.invalid>"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH=$epoch
mkdir -p "$output"
about=("Tamvorn checks a file against its CRC-32C, with progress and a way to stop,"
  "and renames files all or nothing.")

runtime=$(package "libtamvorn$major")
mkdir -p "$runtime/$lib"
cp -a "$tree/$lib"/libtamvorn.so.* "$runtime/$lib/"
echo "libtamvorn $major libtamvorn$major (>= $version)" >"$runtime/DEBIAN/shlibs"
printf 'libtamvorn.so.%s libtamvorn%s #MINVER#\n CheckCRC@Base %s\n RenameFile@Base %s\n' \
  "$major" "$major" "$version" "$version" >"$runtime/DEBIAN/symbols"
echo "activate-noawait ldconfig" >"$runtime/DEBIAN/triggers"
chmod 644 "$runtime/$lib"/libtamvorn.so.*.*.* "$runtime/DEBIAN"/{shlibs,symbols,triggers}
control "$runtime" "libtamvorn$major" libs "libc6 (>= $(glibc_needed "$runtime/$lib/libtamvorn.so.$version"))" \
  "file CRC-32C verification and rename library" "${about[@]}" \
  "This package holds the shared library."
build_package "$runtime"

dev=$(package libtamvorn-dev)
mkdir -p "$dev/usr/include" "$dev/$lib"
cp -a "$tree/usr/include/tamvorn.h" "$dev/usr/include/"
cp -a "$tree/$lib/libtamvorn.so" "$tree/$lib/cmake" "$tree/$lib/pkgconfig" "$dev/$lib/"
cp -a "$tree/usr/share/doc/Tamvorn/." "$dev/usr/share/doc/libtamvorn-dev/"
# The README links to LICENSE, which Debian keeps as copyright.
ln -sf copyright "$dev/usr/share/doc/libtamvorn-dev/LICENSE"
control "$dev" libtamvorn-dev libdevel "libtamvorn$major (= $version)" \
  "file CRC-32C verification and rename library (development files)" "${about[@]}" \
  "This package holds the header, the CMake package and the pkg-config file," \
  "with the README, the docs, the host bindings and examples."
build_package "$dev"

command=$(package tamvorn)
mkdir -p "$command/usr/bin"
cp -a "$tree/usr/bin/tamvorn" "$command/usr/bin/"
# The man page and completion, when the install tree has them.
for part in man bash-completion; do
  [ -d "$tree/usr/share/$part" ] && cp -a "$tree/usr/share/$part" "$command/usr/share/"
done
find "$command/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2>/dev/null || true
control "$command" tamvorn utils \
  "libtamvorn$major (= $version), libc6 (>= $(glibc_needed "$command/usr/bin/tamvorn")), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)" \
  "check files against their CRC-32C, and rename files all or nothing" "${about[@]}" \
  "This package holds the tamvorn command: sum, check and mv."
build_package "$command"
ls "$output"/*_"$version"_"$arch".deb
