#!/bin/sh
# vorc.dll exports exactly what vorc.h declares with VORC_EXPORT, under the
# same names (functions and the META_ records), and imports only system
# DLLs: no mingw runtime has to ship beside it.
#   dll_exports_test.sh VORC_DLL VORC_H OBJDUMP
set -eu
dll=$1 header=$2 objdump=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One declaration per line, then "VORC_EXPORT T VORC_CALL name(...)" and
# "VORC_EXPORT extern const char NAME[]".
tr '\n' ' ' <"$header" | tr ';' '\n' |
  sed -n 's/.*VORC_EXPORT .*VORC_CALL *\([A-Za-z0-9_]*\) *(.*/\1/p;
          s/.*VORC_EXPORT extern [^[]* \([A-Za-z0-9_]*\)\[\].*/\1/p' |
  sort >"$work/declared"
# The export table: "[ordinal] name" rows after "[Ordinal/Name Pointer] Table".
"$objdump" -p "$dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] \([A-Za-z0-9_]*\)$/\1/p' |
  sort >"$work/exported"

status=0
if ! diff -u "$work/declared" "$work/exported"; then
  echo "FAIL: the exports differ from vorc.h (- declared only, + exported only)"
  status=1
fi
metadata=$(grep -c '^META_' "$work/exported" || true)
if [ "$metadata" -ne 67 ]; then
  echo "FAIL: $metadata metadata records exported, expected 67"
  status=1
fi
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for name in $imports; do
  case $(echo "$name" | tr '[:lower:]' '[:upper:]') in
    KERNEL32.DLL | MSVCRT.DLL | WS2_32.DLL | MSWSOCK.DLL | ADVAPI32.DLL | USER32.DLL) ;;
    *) echo "FAIL: vorc.dll imports $name, not a system DLL"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "$(wc -l <"$work/exported") exports ($metadata metadata records); imports:" $imports
exit $status
