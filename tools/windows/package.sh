#!/bin/sh
# Packs the Windows build for users: vorc.dll, its import libraries for
# mingw (vorc.dll.a) and MSVC (vorc.lib), vorc.def, vorc.h, a first
# program (examples/list_devices.c), pipe_relay.exe and a README, in
# BUILD_WIN/vorc-VERSION-windows-x64.zip; with the Python package `vorc`
# when the Linux build it is generated in is there (LINUX_BUILD, else the
# one the Windows build was configured with): the package is plain Python,
# the same for both systems, and checks the DLL's contract when it loads it.
#   package.sh BUILD_WIN [LINUX_BUILD]
set -eu
build=$(cd "${1:?usage: package.sh BUILD_WIN [LINUX_BUILD]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=${2:-$(sed -n 's/^VORC_LINUX_BUILD:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null)}
version=$(sed -n 's/^project(vorc VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=vorc-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/vorc" "$stage/examples"
cp "$build/bin/vorc.dll" "$build/bin/pipe_relay.exe" "$stage/bin/"
cp "$build/lib/vorc.dll.a" "$build/bin/vorc.lib" "$build/bin/vorc.def" "$stage/lib/"
cp "$root/include/vorc/vorc.h" "$stage/include/vorc/"
cp "$root/examples/list_devices.c" "$stage/examples/"
sed "s/@VERSION@/$version/" "$here/package_readme.txt" >"$stage/README.txt"
python=$linux/bindings/python/vorc
if [ -n "$linux" ] && [ -f "$python/_generated.py" ]; then
  mkdir -p "$stage/python/vorc"
  cp "$python/__init__.py" "$python/_runtime.py" "$python/_generated.py" "$stage/python/vorc/"
  # the DLL of this zip, found as vorc/library_path says (relative to vorc/)
  printf '../../bin/vorc.dll\n' >"$stage/python/vorc/library_path"
else
  echo "package.sh: no Python package generated in '$linux' (build the Linux tree first):" \
    "the zip has no python/ folder" >&2
fi
(cd "$build/package" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
(cd "$build/package" && find "$name" -type f | sort)
