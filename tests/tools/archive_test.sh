#!/usr/bin/env bash
# The Windows archive that cpack makes, and the version resource in the DLL.
#   archive_test.sh BUILD_DIR VERSION DLL
set -euo pipefail
build=$1 version=$2 dll=$3
work=$(mktemp -d "$PWD/archive-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
archive=$work/Tamvorn-$version-win32.zip
[ -f "$archive" ] || fail "no $(basename "$archive"): $(ls "$work")"
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")
top=Tamvorn-$version-win32
for member in bin/Tamvorn.dll bin/tamvorn.exe lib/Tamvorn.dll.a lib/Tamvorn.def include/tamvorn.h \
  README.md LICENSE; do
  grep -qx "$top/$member" <<<"$listing" || fail "$member is not in the archive"
done
echo "ok: archive holds the DLL, import library, .def, header, command, README and licence"

# VERSIONINFO strings are UTF-16: name, padding, value.
python3 - "$dll" "$version" <<'PY' || fail "version resource"
import re, sys
data = open(sys.argv[1], "rb").read()
version = sys.argv[2]
def value(name):
    key = name.encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        sys.exit(f"{name} missing")
    text = data[at + len(key):at + len(key) + 200].decode("utf-16-le", "replace")
    return text.lstrip("\0").split("\0")[0]
for name, expected in [("FileVersion", version), ("ProductVersion", version), ("ProductName", "Tamvorn")]:
    if value(name) != expected:
        sys.exit(f"{name} is {value(name)!r}")
for name in ("FileDescription", "LegalCopyright"):
    if not value(name):
        sys.exit(f"{name} is empty")
print("ok: version resource", version)
PY
