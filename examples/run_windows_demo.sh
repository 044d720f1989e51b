#!/bin/sh
# Runs demo.exe under wine against vhub-sim: vhub-sim listens on loopback
# TCP (wine cannot reach Linux unix sockets), and pipe_relay.exe, inside
# wine, serves \\.\pipe\@vhub.sock and forwards each connection to it. Both
# are stopped at the end, also when the demo fails or is interrupted.
#
# Usage: run_windows_demo.sh LINUX_BUILD WINDOWS_BUILD [demo arguments...]
# Env: VORC_WINDOWS_PROGRAM, another Windows program to run in the demo's
# place (default WINDOWS_BUILD/bin/demo.exe); VORC_WINDOWS_ENV, NAME=VALUE
# words for its environment alone; VORC_WINDOWS_TIMEOUT, a bound in seconds
# on its run (default none), so that a hang fails instead of stalling.
set -u
linux=${1:?usage: run_windows_demo.sh LINUX_BUILD WINDOWS_BUILD [demo arguments...]}
windows=${2:?usage: run_windows_demo.sh LINUX_BUILD WINDOWS_BUILD [demo arguments...]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../tools/windows/wine-run.sh"
export WINEPREFIX="${WINEPREFIX:-$(cd "$windows" && pwd)/wineprefix}"

work=$(mktemp -d)
sim="" relay=""
stop_all() {
  [ -n "$relay" ] && kill "$relay" 2>/dev/null && wait "$relay" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  relay="" sim=""
  rm -rf "$work"
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

"$linux/vhub_sim/vhub-sim" --tcp 0 >"$work/sim" 2>&1 &
sim=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim")
  [ -n "$port" ] && break
  kill -0 "$sim" 2>/dev/null || { cat "$work/sim"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "vhub-sim did not start"; exit 1; }
printf "vhub-sim on 127.0.0.1:%s; serving %s through pipe_relay.exe\n" "$port" '\\.\pipe\@vhub.sock'

"$wine_run" "$windows/bin/pipe_relay.exe" --tcp "$port" >"$work/relay" 2>&1 &
relay=$!
for _ in $(seq 300); do
  grep -q ready "$work/relay" && break
  kill -0 "$relay" 2>/dev/null || { cat "$work/relay"; exit 1; }
  sleep 0.1
done
grep -q ready "$work/relay" || { echo "pipe_relay.exe did not start"; exit 1; }

# shellcheck disable=SC2086 # VORC_WINDOWS_ENV: words on purpose
env ${VORC_WINDOWS_ENV:-} timeout "${VORC_WINDOWS_TIMEOUT:-0}" "$wine_run" \
  "${VORC_WINDOWS_PROGRAM:-$windows/bin/demo.exe}" "$@"
status=$?
stop_all
exit $status
