#!/usr/bin/env bash
# Installs the built library into a scratch prefix, as `make install` does
# into its own, and checks what a user of that prefix gets:
# - a program built with CMake's find_package and one built with
#   `pkg-config --cflags --libs vorc` load libvorc without LD_LIBRARY_PATH
#   or ldconfig (the prefix is no folder of the loader's);
# - vorc.pc's flags are plain absolute paths, with an rpath for that prefix,
#   and `pkg-config --define-prefix` follows the prefix when it moves;
# - the library (and vhub-sim, vhub-sim-reader in bin/) are stripped, their
#   debug information is in .debug/<name>.debug beside them, named with its
#   CRC by the file's .gnu_debuglink, where gdb looks;
# - every example builds with the examples' own CMake project.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
unset LD_LIBRARY_PATH

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
so=$(find "$prefix" -name 'libvorc.so' | head -n1)
lib=$(dirname "$so")
test -f "$prefix/include/vorc/vorc.h" || fail "no include/vorc/vorc.h"
test -f "$lib/cmake/vorc/vorcConfigVersion.cmake" || fail "no CMake package"
# (Output is read whole before grep: with pipefail, `readelf | grep -q`
# fails when grep stops reading early.)
dynamic=$(readelf -d "$so")
grep -q 'SONAME.*libvorc\.so\.0\]' <<<"$dynamic" || fail "SONAME"

# Stripped, with the debug information beside it where the link says.
# $1: the installed file.
check_split_debug() {
  local file=$1 real debug
  real=$(readlink -f "$file")
  debug="$(dirname "$real")/.debug/$(basename "$real").debug"
  local sections
  sections=$(readelf -S -W "$real")
  if grep -Eq ' \.(debug_info|symtab) ' <<<"$sections"; then
    fail "$real is not stripped"
  fi
  # (readelf complains that a program's debug file has no interpreter.)
  test -f "$debug" || fail "no $debug"
  sections=$(readelf -S -W "$debug" 2>/dev/null || true)
  grep -q ' \.debug_info ' <<<"$sections" || fail "$debug holds no debug information"
  objcopy --dump-section .gnu_debuglink="$tmp/link" "$real" "$tmp/copy" ||
    fail "$real has no .gnu_debuglink"
  # The link: the file name, NUL, padding to 4 bytes, the CRC-32 of the
  # debug file (little-endian): what gdb checks before it takes the file.
  python3 - "$tmp/link" "$debug" <<'PY' || fail "$real's .gnu_debuglink does not name $debug"
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
crc, = struct.unpack("<I", link[-4:])
debug = open(sys.argv[2], "rb").read()
sys.exit(name != os.path.basename(sys.argv[2]) or crc != zlib.crc32(debug))
PY
}
check_split_debug "$so"
if [ -x "$build/vhub_sim/vhub-sim" ]; then
  for program in vhub-sim vhub-sim-reader; do
    "$prefix/bin/$program" --help >/dev/null || fail "$program in bin/ does not run"
    check_split_debug "$prefix/bin/$program"
  done
fi

# vorc.pc: plain paths, and the rpath for a prefix the loader does not know.
export PKG_CONFIG_PATH="$lib/pkgconfig"
flags=$(echo $(pkg-config --cflags --libs vorc))
expected="-I$prefix/include -L$lib -Wl,-rpath,$lib -lvorc"
[ "$flags" = "$expected" ] || fail "pkg-config gives '$flags', not '$expected'"

# Both consumers run with nothing but what their build gave them.
cmake -S "$src/tests/package_consumer" -B "$tmp/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" -DVORC_EXAMPLE="$src/examples/history_demo.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/history_demo" >/dev/null || fail "the CMake consumer does not run"

cc "$src/examples/history_demo.c" $(pkg-config --cflags --libs vorc) -o "$tmp/pc_demo"
"$tmp/pc_demo" >/dev/null || fail "the pkg-config consumer does not run"

# Every example, through the examples' own project on the installed package.
cmake -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/examples" >/dev/null

# A prefix moved after the install: pkg-config's --define-prefix finds it.
mv "$prefix" "$tmp/moved"
moved=${lib/#$prefix/$tmp/moved}
flags=$(echo $(PKG_CONFIG_PATH="$moved/pkgconfig" pkg-config --define-prefix --cflags --libs vorc))
expected="-I$tmp/moved/include -L$moved -Wl,-rpath,$moved -lvorc"
[ "$flags" = "$expected" ] || fail "pkg-config --define-prefix gives '$flags', not '$expected'"
echo "installed package builds and runs"
