#!/bin/sh
# Runs examples/dotnet/Demo on Windows .NET under wine against vhub-sim, with
# vorc.dll from the Vorc package:
#   - the Demo is published self-contained for win-x64 (`dotnet publish -r
#     win-x64 --self-contained`, the runtime pack restored from the package
#     registry), so the package's vorc.dll lands beside Demo.exe and the
#     managed Vorc.Net.dll, as it does for a Windows application;
#   - vhub-sim listens on loopback TCP and pipe_relay.exe, inside wine,
#     serves \\.\pipe\@vhub.sock, as in examples/run_windows_demo.sh.
# The demo's own exit status is the result; vhub-sim and the relay are
# stopped at the end, also when the demo fails or is interrupted.
#
# wine's loader maps IL-only assemblies (System.Runtime.dll, facades) only
# with its builtin mscoree.dll, which wine-run.sh turns off by default
# (WINEDLLOVERRIDES) to skip the Mono prompt, so the demo runs with it on.
#
# Usage: dotnet_demo.sh LINUX_BUILD WINDOWS_BUILD [demo arguments...]
#   LINUX_BUILD/nuget holds the Vorc package (make dotnet-package), which
#   must carry runtimes/win-x64/native/vorc.dll; LINUX_BUILD/vhub_sim the
#   simulator; WINDOWS_BUILD/bin pipe_relay.exe. Work goes to
#   WINDOWS_BUILD/dotnet. Env: DOTNET (default dotnet), VORC_VERSION.
set -u
usage="usage: dotnet_demo.sh LINUX_BUILD WINDOWS_BUILD [demo arguments...]"
linux=$(cd "${1:?$usage}" && pwd) || exit 1
windows=$(cd "${2:?$usage}" && pwd) || exit 1
shift 2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dotnet=${DOTNET:-dotnet}
export WINEPREFIX="${WINEPREFIX:-$windows/wineprefix}"
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1

fail() { echo "dotnet_demo.sh: $*" >&2; exit 1; }

command -v "$dotnet" >/dev/null 2>&1 ||
  fail "no '$dotnet' on PATH: the .NET SDK is needed to build the demo"
version=${VORC_VERSION:-$(sed -n 's/^project.vorc VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")}
nupkg="$linux/nuget/Vorc.$version.nupkg"
[ -f "$nupkg" ] || fail "no $nupkg (make dotnet-package)"
unzip -l "$nupkg" 2>/dev/null | grep -q 'runtimes/win-x64/native/vorc.dll' ||
  fail "$nupkg has no runtimes/win-x64/native/vorc.dll (make windows, then make dotnet-package)"
for f in "$windows/bin/pipe_relay.exe" "$linux/vhub_sim/vhub-sim"; do
  [ -f "$f" ] || fail "no $f"
done

work="$windows/dotnet"
packages="$work/packages"
out="$work/demo"
rm -rf "$packages/vorc" "$out"   # a new package of the same version is taken
mkdir -p "$work"

# A self-contained publish for win-x64 of the SDK's own target framework
# (the demo's net8.0 rolls forward to it on Linux here too): the runtime
# pack comes from the package registry. .NET 8's runtime starts under wine
# 8.0 as well, but hangs there in a stack overflow at the first managed
# exception it dispatches: VORC_DOTNET_TFM=net8.0 tries it.
sdk=$("$dotnet" --version) || fail "'$dotnet --version' failed"
tfm=${VORC_DOTNET_TFM:-net${sdk%%.*}.0}
props="-p:TargetFramework=$tfm -p:RestorePackagesPath=$packages -p:VorcPackages=$linux/nuget -p:VorcVersion=$version"
# shellcheck disable=SC2086 # props: words on purpose
{ "$dotnet" restore "$top/examples/dotnet/Demo" -r win-x64 -p:SelfContained=true \
    --artifacts-path "$work/artifacts" $props &&
  "$dotnet" publish "$top/examples/dotnet/Demo" -c Release -r win-x64 --self-contained --no-restore \
    --artifacts-path "$work/artifacts" $props -o "$out"; } >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "publishing the demo for win-x64 failed"; }
[ -f "$out/vorc.dll" ] && [ -f "$out/Vorc.Net.dll" ] ||
  fail "the published demo lacks vorc.dll (the package's) or Vorc.Net.dll"
echo "Demo.exe (self-contained, $tfm, win-x64) with the package's vorc.dll"

# vhub-sim and the relay as for the C demo; a bound on the run, so that a
# hang fails it instead of stalling.
VORC_WINDOWS_PROGRAM="$out/Demo.exe" VORC_WINDOWS_ENV="WINEDLLOVERRIDES=mshtml=" \
  VORC_WINDOWS_TIMEOUT="${VORC_DOTNET_DEMO_TIMEOUT:-300}" \
  exec sh "$top/examples/run_windows_demo.sh" "$linux" "$windows" "$@"
