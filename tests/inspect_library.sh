#!/usr/bin/env bash
# Checks the shipped binary from outside: its exports, and for the DLL its
# format and machine, ordinals, imports, load-time protections and sections.
# With TAMVORN_RELEASE=1, also what a release build ships: no symbol table
# of internal names, and for the DLL a time stamp of 0, so that a build is
# the same each time.
#   inspect_library.sh elf|x86|x64 FILE [OBJDUMP]
set -euo pipefail
kind=$1 file=$2 objdump=${3:-objdump}
release=${TAMVORN_RELEASE:-0}
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$kind" = elf ]; then
  exported=$(nm -D --defined-only "$file" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "CheckCRC RenameFile " ] || fail "dynamic symbols are: $exported"
  # The C library alone: the unwinding through the callback must not pull in
  # the C++ runtime or libgcc_s. A sanitizer build adds its own runtimes.
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sed -E '/^lib(a|t|ub)san\.so/d' |
    tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "needs: $needed"
  if [ "$release" = 1 ]; then
    sections=$(readelf -S "$file")
    grep -q '\.symtab' <<<"$sections" && fail "a symbol table beside the exports"
  fi
  echo "exports: $exported; needs: $needed"
  exit 0
fi

# What each Windows architecture must show. x64 also needs its unwind data
# (.pdata, .xdata) and the full 64-bit address-space randomisation.
case $kind in
x86) magic='010b.*PE32' machine=i386 protections='DYNAMIC_BASE NX_COMPAT' required='.reloc' ;;
x64)
  magic='020b.*PE32\+' machine=i386:x86-64 protections='DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA'
  required='.reloc .pdata .xdata'
  ;;
*) fail "unknown kind $kind" ;;
esac

headers=$("$objdump" -p "$file")
grep -Eq "Magic[[:space:]]+$magic" <<<"$headers" || fail "not $kind"
"$objdump" -f "$file" | grep -q "architecture: $machine," || fail "not $machine"
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll " ] || fail "imports: $imports"
grep -q 'Ordinal Base[[:space:]]*1$' <<<"$headers" || fail "ordinal base is not 1"
table=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -v Table | grep '\[' |
  tr -s ' \t' ' ' | tr '\n' ';')
[ "$table" = " [ 0] CheckCRC; [ 1] RenameFile;" ] || fail "name table: $table"
addresses=$(sed -n '/^Export Address Table/,/^$/p' <<<"$headers" | grep -c 'Export RVA')
[ "$addresses" = 2 ] || fail "$addresses export addresses"
grep -q 'Forwarder RVA' <<<"$headers" && fail "forwarded export"
characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
for flag in $protections; do
  grep -qw "$flag" <<<"$characteristics" || fail "no $flag"
done
# Nothing may run at load but the entry point: no TLS callbacks, no
# constructor tables, no runtime start-up sections.
grep -q 'Thread Storage Directory' <<<"$headers" &&
  ! grep -q 'Entry 9 0*0 0*0 Thread Storage Directory' <<<"$headers" && fail "TLS directory"
sections=$("$objdump" -h "$file" | awk '$2 ~ /^\./ {print $2}' | tr '\n' ' ')
for unwanted in .CRT .tls .ctors .dtors .init_array; do
  [[ " $sections" == *" $unwanted "* ]] && fail "section $unwanted"
done
for wanted in $required; do
  [[ " $sections" == *" $wanted "* ]] || fail "no section $wanted"
done
if [ "$release" = 1 ]; then
  symbols=$("$objdump" -t "$file")
  grep -qx 'no symbols' <<<"$symbols" || fail "a COFF symbol table"
  grep -Eq 'Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
    fail "time stamp: $(grep Time/Date <<<"$headers")"
fi
echo "$machine; imports: $imports; exports: CheckCRC @1, RenameFile @2; $protections; sections: $sections"
