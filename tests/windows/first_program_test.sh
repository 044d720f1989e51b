#!/bin/sh
# The zip's first program, examples/list_devices.c, builds with the mingw-w64
# C compiler as its README says (no -static, no thread library) against the
# import library alone, warning-free, and the program imports nothing but
# vorc.dll and system DLLs: in particular no libwinpthread-1.dll.
#   first_program_test.sh CC OBJDUMP SOURCE_DIR IMPORT_LIBRARY
set -eu
cc=$1 objdump=$2 root=$3 import=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cc" -std=c11 -Wall -Wextra -Werror -I "$root/include" \
  "$root/examples/list_devices.c" "$import" -o "$work/list_devices.exe"
"$objdump" -p "$work/list_devices.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z' | sort >"$work/imports"
cat "$work/imports"
printf '%s\n' kernel32.dll msvcrt.dll vorc.dll >"$work/allowed"
if ! diff -u "$work/allowed" "$work/imports"; then
  echo "FAIL: list_devices.exe imports other DLLs than vorc.dll and the system's"
  exit 1
fi
