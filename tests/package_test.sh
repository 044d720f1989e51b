#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds the example
# against it twice: with CMake's find_package and with pkg-config; and
# builds every example with the examples' own CMake project.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(dirname "$(find "$prefix" -name 'libvorc.so' | head -n1)")
test -f "$prefix/include/vorc/vorc.h"
test -f "$lib/cmake/vorc/vorcConfigVersion.cmake"
readelf -d "$lib/libvorc.so" | grep -q 'SONAME.*libvorc\.so\.0\]'

cmake -S "$src/tests/package_consumer" -B "$tmp/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" -DVORC_EXAMPLE="$src/examples/history_demo.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
LD_LIBRARY_PATH="$lib" "$tmp/consumer/history_demo" >/dev/null

# Every example, through the examples' own project on the installed package.
cmake -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/examples" >/dev/null

export PKG_CONFIG_PATH="$lib/pkgconfig"
cc "$src/examples/history_demo.c" $(pkg-config --cflags --libs vorc) -o "$tmp/pc_demo"
LD_LIBRARY_PATH="$lib" "$tmp/pc_demo" >/dev/null
echo "installed package builds and runs"
