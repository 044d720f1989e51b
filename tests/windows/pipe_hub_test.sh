#!/bin/sh
# Runs pipe_hub_test.exe under wine against the Linux test hub on loopback
# TCP (the test starts pipe_relay.exe itself to serve the named pipe).
#   pipe_hub_test.sh TEST_HUB WINE_RUN PIPE_HUB_TEST_EXE
# Exit 77 (skipped) when the Linux build has no test hub.
set -eu
test_hub=$1 wine_run=$2 exe=$3
if [ ! -x "$test_hub" ]; then
  echo "no test hub at $test_hub: build the Linux tree first (make build)"
  exit 77
fi
work=$(mktemp -d)
hub=""
cleanup() {
  [ -n "$hub" ] && kill "$hub" 2>/dev/null && wait "$hub" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$wine_run" "$exe" --print-script | tr -d '\r' >"$work/script"
"$test_hub" --tcp 0 --script "$work/script" --log "$work/log" --no-stdin \
  >"$work/out" &
hub=$!
port=""
for _ in $(seq 300); do
  port=$(sed -n 's/^ready 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
  [ -n "$port" ] && break
  kill -0 "$hub" 2>/dev/null || { echo "the test hub did not start"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the test hub did not get ready"; exit 1; }

# wine sees the Linux root as drive Z:.
VORC_TEST_HUB_PORT=$port VORC_TEST_HUB_LOG="Z:$(echo "$work/log" | tr / '\\')" \
  "$wine_run" "$exe"
