#!/usr/bin/env bash
# Runs HubBench against a vhub-sim of its own, as root:
#
#     bench/dotnet/run.sh [--build DIR] [--rate HZ] [HubBench's options: --rounds N --calls N --events N ...]
#
# Builds the program (Release), generating our C# binding from
# DIR/vorc/libvorc.so with bindings/dotnet/generate.py (run by $VORC_PYTHON,
# default python3), then runs itself again in a network namespace of its
# own (`unshare --net`: the hub's abstract socket "@vhub.sock" is then this
# run's alone), starts DIR/vhub_sim/vhub-sim there (DIR defaults to build/
# at the top of the repo), waits until it listens, runs the program with
# VORC_LIBRARY=DIR/vorc/libvorc.so, and stops the hub by its pid. The hub
# serves 4 devices with HZ tracking and HZ accelerometer samples per second
# each (default 10000, as python_bench.py: 80000 events per second in all);
# a reader that keeps up with that measures the hub's pace, and a higher
# --rate shows how fast it can go.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
if [[ ${1:-} == --build ]]; then
  [[ $# -ge 2 ]] || { echo "run.sh: --build needs a folder" >&2; exit 2; }
  build=$(cd "$2" && pwd)
  shift 2
fi
rate=10000
if [[ ${1:-} == --rate ]]; then
  [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --rate needs a number of samples per second" >&2; exit 2; }
  rate=$2
  shift 2
fi
sim=$build/vhub_sim/vhub-sim
export VORC_LIBRARY=$build/vorc/libvorc.so # the binding's library, to build and to run
hub_args=(--devices 4 --rate "$rate" --accel-rate "$rate")
offered=$((4 * 2 * rate)) # tracking and accelerometer samples per second
program=$here/bin/Release/net10.0/HubBench.dll

if [[ ${VORC_BENCH_NAMESPACE:-} != yes ]]; then
  [[ $(id -u) == 0 ]] || { echo "run.sh: needs root, for a network namespace of its own" >&2; exit 1; }
  [[ -x $sim ]] || { echo "run.sh: $sim is missing: build the target vhub-sim first" >&2; exit 1; }
  [[ -f $VORC_LIBRARY ]] || { echo "run.sh: $VORC_LIBRARY is missing: build the target vorc first" >&2; exit 1; }
  # Before the namespace: restoring packages needs the network.
  dotnet build "$here/HubBench.csproj" -c Release --nologo -v q \
    -p:VorcLibrary="$VORC_LIBRARY" -p:VorcPython="${VORC_PYTHON:-python3}" >&2
  export VORC_BENCH_NAMESPACE=yes
  exec unshare --net "$0" --build "$build" --rate "$rate" "$@"
fi

listening() { # a socket listens on "@vhub.sock" (flag __SO_ACCEPTCON)
  awk '$4 == "00010000" && $8 == "@vhub.sock" { found = 1 } END { exit !found }' /proc/net/unix
}

log=$(mktemp)
"$sim" "${hub_args[@]}" >"$log" 2>&1 &
hub=$!
stop_hub() {
  kill "$hub" 2>/dev/null || true
  wait "$hub" 2>/dev/null || true
  rm -f "$log"
}
trap stop_hub EXIT

for _ in $(seq 200); do
  listening && break
  if ! kill -0 "$hub" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! listening; then
  echo "run.sh: $sim did not start listening on @vhub.sock:" >&2
  cat "$log" >&2
  exit 1
fi

status=0
dotnet "$program" --socket @vhub.sock --hub "vhub-sim ${hub_args[*]}" --offered "$offered" "$@" || status=$?
exit "$status"
