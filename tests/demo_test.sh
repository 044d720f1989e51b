#!/bin/sh
# The examples against the simulator, in a network namespace of their own
# (their Client always uses "@vhub.sock"): starts the simulator there, runs
# `demo --seconds 1` and list_devices and checks their exit status and
# output, stops the simulator, then checks that both report a missing hub
# with exit status 1.
#
# usage: demo_test.sh VHUB_SIM DEMO LIST_DEVICES [PYTHON]
# With PYTHON, DEMO is examples/demo.py, run by that interpreter (the
# binding's package and library as the environment sets them), and its
# first run is `--seconds 2`; the checks are the same.
# The namespace is entered as root, else inside an unprivileged user
# namespace (private_network.sh); where the kernel allows neither, the test
# exits 77 (skipped) and says why.
set -u

. "$(dirname "$0")/private_network.sh"
enter_private_network "$0" "$@"

sim=$1
demo=$2
list_devices=$3
python=${4:-}
seconds=1
[ -z "$python" ] || seconds=2
run_demo() {
  if [ -n "$python" ]; then "$python" "$demo" "$@"; else "$demo" "$@"; fi
}
work=$(mktemp -d)
sim_pid=""
. "$(dirname "$0")/../examples/hub_control.sh"
trap 'stop_sim; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

start_hub() {
  start_sim "$sim" >>"$work/sim.log" 2>&1 || {
    cat "$work/sim.log"
    exit 1
  }
}
start_hub

# The demo: every section, live events that include tracking samples, a
# history that answers, and no failed call.
run_demo --seconds "$seconds" >"$work/demo.out" 2>&1
status=$?
cat "$work/demo.out"
[ "$status" -eq 0 ] || fail "demo exited with $status"
for line in "connected to the hub on @vhub.sock" "== Devices" \
  "== Accessories" "== Screen 0" "== Shot delays" "== Reading a register" \
  "== Changing the shot delay of " "== Device list stream" \
  "== Live events for $seconds s" "== Summary" "calls that failed: 0"; do
  grep -qF -- "$line" "$work/demo.out" || fail "demo printed no '$line'"
done
grep -qE '^  \[ 1 s\] +[0-9]+ events: .*tracking [0-9]+' "$work/demo.out" ||
  fail "demo showed no tracking events in its live view"
grep -qE '^ +latest: +t=[0-9]+ aim' "$work/demo.out" ||
  fail "the tracking history gave no latest sample"
grep -qE '^ +closest to t=[0-9]+: +t=[0-9]+ aim' "$work/demo.out" ||
  fail "the tracking history gave no closest sample"

# list_devices: the same devices the demo listed.
"$list_devices" >"$work/list.out" 2>&1
status=$?
cat "$work/list.out"
[ "$status" -eq 0 ] || fail "list_devices exited with $status"
[ -s "$work/list.out" ] || fail "list_devices printed no device"
while IFS= read -r name; do
  grep -qF -- "  \"$name\"" "$work/demo.out" ||
    fail "list_devices printed '$name', which the demo did not list"
done <"$work/list.out"

# The simulator restarted under a running demo: the event stream ends, the
# demo subscribes again once the hub is back, and it sees the same devices
# (the same seed makes the same uuids), so no device is added to its view.
run_demo --seconds 5 >"$work/restart.out" 2>&1 &
demo_pid=$!
# Stopped once the demo shows live events (a loaded machine may take a
# while to start it), and a little into them.
for _ in $(seq 200); do
  grep -qF "[ 1 s]" "$work/restart.out" && break
  sleep 0.1
done
sleep 0.5
stop_sim
sleep 0.5
start_hub
wait "$demo_pid"
status=$?
cat "$work/restart.out"
[ "$status" -eq 0 ] || fail "demo across a hub restart exited with $status"
grep -qF "the hub is back: subscribed again" "$work/restart.out" ||
  fail "demo did not subscribe again after the hub restart"
grep -qE '^  \[ 5 s\] +[0-9]+ events: .*tracking [0-9]+' "$work/restart.out" ||
  fail "demo showed no tracking events after the hub restart"
aims() { # the number of aim lines under the live view's second $1
  awk -v head="[ $1 s]" 'index($0, head) == 3 { on = 1; next }
    on && /aim of/ { n++; next } { on = 0 } END { print n + 0 }' "$2"
}
[ "$(aims 5 "$work/restart.out")" -eq "$(aims 1 "$work/restart.out")" ] ||
  fail "the devices after the hub restart are not the ones before it"

# Without a hub: a clear message and exit status 1.
stop_sim
run_demo --seconds 1 >"$work/nohub.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "demo without a hub exited with $status"
grep -qF "no hub on @vhub.sock" "$work/nohub.out" ||
  fail "demo without a hub did not say so: $(cat "$work/nohub.out")"
"$list_devices" >"$work/nohub.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "list_devices without a hub exited with $status"
grep -qF "failed: transport error" "$work/nohub.out" ||
  fail "list_devices without a hub did not say so: $(cat "$work/nohub.out")"

[ "$failures" -eq 0 ] || exit 1
echo "demo and list_devices work against the simulator"
