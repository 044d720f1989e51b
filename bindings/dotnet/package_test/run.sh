#!/bin/sh
# Builds this project against the Vorc package of a build tree (`make
# dotnet-package BUILD=DIR` writes it to DIR/nuget) and runs it against
# vhub-sim in a network namespace of its own (needs root): libvorc found in
# the package's runtimes folder; VORC_LIBRARY winning over it; Library.Load
# winning over VORC_LIBRARY; then, built against the package's netstandard2.1
# assembly instead, libvorc found in the runtimes folder by that assembly's
# own loader. The build (restore) happens before entering the
# namespace, which has no network.
#
# Usage: [VORC_WIN_DLL=PATH] run.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
version=$(sed -n 's/^project(vorc VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
nupkg=$build/nuget/Vorc.$version.nupkg
if [ ! -f "$nupkg" ]; then
  echo "no $nupkg: make dotnet-package BUILD=$build first" >&2
  exit 1
fi

echo "== $nupkg"
entries=$(unzip -Z1 "$nupkg")
for entry in lib/net8.0/Vorc.Net.dll lib/netstandard2.1/Vorc.Net.dll runtimes/linux-x64/native/libvorc.so; do
  echo "$entries" | grep -qx "$entry" || { echo "the package lacks $entry" >&2; exit 1; }
done
echo "$entries" | grep -x 'lib/.*\|runtimes/.*'
# With a Windows build, its vorc.dll is the package's win-x64 asset, byte
# for byte.
if [ -n "${VORC_WIN_DLL:-}" ]; then
  unzip -p "$nupkg" runtimes/win-x64/native/vorc.dll | cmp -s - "$VORC_WIN_DLL" ||
    { echo "the package's runtimes/win-x64/native/vorc.dll is not $VORC_WIN_DLL" >&2; exit 1; }
fi

# Restored into a folder of its own, emptied of Vorc first: the global
# packages folder would keep an older package of the same version.
work=$build/dotnet/package_test
rm -rf "$work/packages/vorc"
DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet build "$here" -c Release --nologo -v quiet \
  --artifacts-path "$work/artifacts" -p:RestorePackagesPath="$work/packages" \
  -p:VorcPackages="$build/nuget" -p:VorcVersion="$version"
app=$work/artifacts/bin/PackageTest/release/PackageTest.dll
DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet build "$here" -c Release --nologo -v quiet \
  --artifacts-path "$work/artifacts-netstandard2.1" -p:RestorePackagesPath="$work/packages" \
  -p:VorcPackages="$build/nuget" -p:VorcVersion="$version" -p:VorcAsset=netstandard2.1
app_ns=$work/artifacts-netstandard2.1/bin/PackageTest/release/PackageTest.dll
lib=$build/vorc/libvorc.so

exec unshare --net sh -eu -c '
  ip link set lo up
  . "$1/examples/hub_control.sh"
  sim_pid=""
  trap stop_sim EXIT
  start_sim "$2/vhub_sim/vhub-sim" >/dev/null
  app=$3 lib=$4 app_ns=$5 failed=0
  echo "== from the package"
  env -u VORC_LIBRARY dotnet "$app" --expect-library /runtimes/linux-x64/native/libvorc.so \
    --expect-framework .NETCoreApp,Version=v8.0 || failed=1
  echo "== VORC_LIBRARY first"
  VORC_LIBRARY="$lib" dotnet "$app" --expect-library "$lib" || failed=1
  echo "== Library.Load first"
  VORC_LIBRARY=/nonexistent/libvorc.so dotnet "$app" --load "$lib" --expect-library "$lib" || failed=1
  echo "== netstandard2.1, from the package"
  env -u VORC_LIBRARY timeout 60 dotnet "$app_ns" --expect-library /runtimes/linux-x64/native/libvorc.so \
    --expect-framework .NETStandard,Version=v2.1 || failed=1
  [ $failed = 0 ] && echo "package test: passed" || echo "package test: FAILED"
  exit $failed
' sh "$root" "$build" "$app" "$lib" "$app_ns"
