#!/bin/sh
# The C# binding's xunit tests (bindings/dotnet/tests): builds the test
# project, which generates the binding from LIBRARY, into BUILD_DIR/dotnet/
# tests, then runs every test in a network namespace of its own (the hub
# tests put their hub on "@vhub.sock"; `dotnet test` talks to its test host
# over loopback, so the namespace's loopback is brought up). The build comes
# first, outside the namespace; its packages come from VORC_NUGET_FOLDER
# (default /opt/nuget/packages) where that exists, else from the registry.
#
# usage: dotnet_binding_test.sh SOURCE_DIR BUILD_DIR LIBRARY TEST_HUB PYTHON
# The namespace is entered as root, else inside an unprivileged user
# namespace (private_network.sh); where the kernel allows neither, the test
# exits 77 (skipped) and says why.
set -eu

src=$1
work=$2/dotnet/tests
export VORC_LIBRARY=$3 VORC_TEST_HUB=$4
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export VORC_NUGET_FOLDER=${VORC_NUGET_FOLDER:-/opt/nuget/packages}
project=$src/bindings/dotnet/tests

# The test packages come from the machine's package folder where it has
# one, so the tests need no package registry.
offline=""
[ ! -d "$VORC_NUGET_FOLDER" ] || offline="--source $VORC_NUGET_FOLDER -p:NuGetAudit=false"
if [ "${VORC_PRIVATE_NETWORK:-}" != yes ]; then
  # shellcheck disable=SC2086 # offline: words on purpose
  dotnet build "$project" -v quiet --artifacts-path "$work" -p:VorcPython="$5" \
    -p:VorcGenerated="$work/generated/" $offline
fi

. "$src/tests/private_network.sh"
enter_private_network "$0" "$@"

ip link set lo up
exec dotnet test "$project" --no-build --artifacts-path "$work" \
  --logger "console;verbosity=normal"
