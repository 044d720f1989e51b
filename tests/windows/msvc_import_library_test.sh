#!/bin/sh
# vorc.lib serves an MSVC-style build: msvc_consumer.c, compiled by clang
# for the MSVC target and linked by lld-link against vorc.lib alone, runs
# under wine with vorc.dll beside it.
#   msvc_import_library_test.sh SOURCE_DIR BIN_DIR WINE_RUN
# Exit 77 (skipped) without clang-14 or lld-link-14.
set -eu
source_dir=$1 bin=$2 wine_run=$3
for tool in clang-14 lld-link-14; do
  command -v $tool >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d "$bin/msvc-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
clang-14 --target=x86_64-pc-windows-msvc -ffreestanding -O1 -Wall -Werror \
  -I "$source_dir/include" -c "$source_dir/tests/windows/msvc_consumer.c" \
  -o "$work/consumer.obj"
lld-link-14 /nologo /entry:start /subsystem:console /nodefaultlib \
  "$work/consumer.obj" "$bin/vorc.lib" /out:"$work/consumer.exe"
cp "$bin/vorc.dll" "$work/"
status=0
"$wine_run" "$work/consumer.exe" || status=$?
[ $status -eq 0 ] && echo "consumer.exe: calls through vorc.lib work" ||
  echo "consumer.exe failed with $status"
exit $status
