#!/bin/sh
# Packs the Windows build for users: vorc.dll, its import libraries for
# mingw (vorc.dll.a) and MSVC (vorc.lib), vorc.def, vorc.h and a README,
# in BUILD_WIN/vorc-VERSION-windows-x64.zip.
#   package.sh BUILD_WIN
set -eu
build=$(cd "${1:?usage: package.sh BUILD_WIN}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(vorc VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=vorc-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/vorc"
cp "$build/bin/vorc.dll" "$stage/bin/"
cp "$build/lib/vorc.dll.a" "$build/bin/vorc.lib" "$build/bin/vorc.def" "$stage/lib/"
cp "$root/include/vorc/vorc.h" "$stage/include/vorc/"
sed "s/@VERSION@/$version/" "$here/package_readme.txt" >"$stage/README.txt"
(cd "$build/package" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
(cd "$build/package" && find "$name" -type f | sort)
