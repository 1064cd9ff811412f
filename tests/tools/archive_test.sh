#!/usr/bin/env bash
# The Windows archive, made by scripts/package-windows.sh from this x64 tree
# and its x86 companion: its layout, both DLLs and their version resources,
# and the example consumer cross-built for each architecture against the
# unpacked archive through its one CMake package and run under wine.
#   archive_test.sh BUILD_DIR SOURCE_DIR VERSION -- EMULATOR...
set -euo pipefail
build=$1 source=$2 version=$3
emulator=("${@:5}")
work=$(mktemp -d "$PWD/archive-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=consumers.sh
source "$(dirname "$0")/consumers.sh"

bash "$source/scripts/package-windows.sh" "$build" "$work" "$build/x86-companion" >/dev/null
archive=$work/Tamvorn-$version-windows.zip
[ -f "$archive" ] || fail "no $(basename "$archive"): $(ls "$work")"
top=Tamvorn-$version-windows
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$work"
root=$work/$top

shared="include/tamvorn.h README.md LICENSE lib/cmake/Tamvorn/TamvornConfig.cmake
  lib/cmake/Tamvorn/TamvornConfigVersion.cmake docs/contract.md bindings/python/tamvorn.py
  bindings/pascal/tamvorn.pas bindings/csharp/Tamvorn.cs bindings/nsis/tamvorn.nsh"
for arch in x86 x64; do
  for file in Tamvorn.dll Tamvorn.dll.a Tamvorn.def tamvorn.exe pkgconfig/tamvorn.pc; do
    shared+=" $arch/$file"
  done
  shared+=" lib/cmake/Tamvorn/$arch/TamvornTargets.cmake"
done
for member in $shared; do
  [ -f "$root/$member" ] || fail "$member is not in the archive"
done
echo "ok: archive holds x86/ and x64/, the header, the CMake package, README, licence, docs and bindings"
python3 "$(dirname "$0")/shipped_links.py" "$root"

for arch in x86 x64; do
  TAMVORN_RELEASE=1 bash "$source/tests/inspect_library.sh" "$arch" "$root/$arch/Tamvorn.dll" \
    x86_64-w64-mingw32-objdump
  # The command too carries no link time, so that each build of it is the same.
  headers=$(x86_64-w64-mingw32-objdump -p "$root/$arch/tamvorn.exe")
  grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
    fail "$arch/tamvorn.exe: $(grep Time/Date <<<"$headers")"
done

# VERSIONINFO strings are UTF-16: name, padding, value.
python3 - "$root" "$version" <<'PY' || fail "version resource"
import sys
root, version = sys.argv[1], sys.argv[2]
def value(data, name):
    key = name.encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        sys.exit(f"{name} missing")
    text = data[at + len(key):at + len(key) + 200].decode("utf-16-le", "replace")
    return text.lstrip("\0").split("\0")[0]
for arch in ("x86", "x64"):
    data = open(f"{root}/{arch}/Tamvorn.dll", "rb").read()
    for name, expected in [("FileVersion", version), ("ProductVersion", version), ("ProductName", "Tamvorn")]:
        if value(data, name) != expected:
            sys.exit(f"{arch}: {name} is {value(data, name)!r}")
    if not value(data, "LegalCopyright"):
        sys.exit(f"{arch}: LegalCopyright is empty")
    if not value(data, "FileDescription").endswith(f"({arch})"):
        sys.exit(f"{arch}: FileDescription is {value(data, 'FileDescription')!r}")
    print(f"ok: {arch} version resource {version}, {value(data, 'FileDescription')}")
PY

make_sample
expect_windows_consumers "$root" x86 "$source/cmake/i686-w64-mingw32.cmake"
expect_windows_consumers "$root" x64 "$source/cmake/x86_64-w64-mingw32.cmake"
