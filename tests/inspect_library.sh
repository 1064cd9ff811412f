#!/usr/bin/env bash
# Checks the shipped binary from outside: its exports, and for the DLL its
# format, ordinals and imports.
#   inspect_library.sh elf|pe FILE [OBJDUMP]
set -euo pipefail
kind=$1 file=$2 objdump=${3:-objdump}
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$kind" = elf ]; then
  exported=$(nm -D --defined-only "$file" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "CheckCRC RenameFile " ] || fail "dynamic symbols are: $exported"
  # The C library alone: the unwinding through the callback must not pull in
  # the C++ runtime or libgcc_s. A sanitizer build adds its own runtimes.
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sed -E '/^lib(a|t|ub)san\.so/d' |
    tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "needs: $needed"
  echo "exports: $exported; needs: $needed"
  exit 0
fi

headers=$("$objdump" -p "$file")
grep -q 'Magic.*010b.*PE32' <<<"$headers" || fail "not PE32"
"$objdump" -f "$file" | grep -q 'architecture: i386' || fail "not i386"
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll " ] || fail "imports: $imports"
grep -q 'Ordinal Base[[:space:]]*1$' <<<"$headers" || fail "ordinal base is not 1"
table=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -v Table | grep '\[' |
  tr -s ' \t' ' ' | tr '\n' ';')
[ "$table" = " [ 0] CheckCRC; [ 1] RenameFile;" ] || fail "name table: $table"
addresses=$(sed -n '/^Export Address Table/,/^$/p' <<<"$headers" | grep -c 'Export RVA')
[ "$addresses" = 2 ] || fail "$addresses export addresses"
grep -q 'Forwarder RVA' <<<"$headers" && fail "forwarded export"
# Nothing may run at load but the entry point: no TLS callbacks, no
# constructor tables, no runtime start-up sections.
grep -q 'Thread Storage Directory' <<<"$headers" &&
  ! grep -q 'Entry 9 00000000 00000000 Thread Storage Directory' <<<"$headers" && fail "TLS directory"
sections=$("$objdump" -h "$file" | awk '$2 ~ /^\./ {print $2}' | tr '\n' ' ')
for unwanted in .CRT .tls .ctors .dtors .init_array; do
  [[ " $sections" == *" $unwanted "* ]] && fail "section $unwanted"
done
echo "imports: $imports; exports: CheckCRC @1, RenameFile @2; sections: $sections"
