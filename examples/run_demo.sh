#!/bin/sh
# Runs the demo against a hub: the one already listening on "@vhub.sock" if
# there is one, otherwise a vhub-sim started here and stopped at the end,
# also when the demo fails or the user interrupts it.
#
# Usage: run_demo.sh BUILD_DIR [demo arguments...]
set -u

build=${1:?usage: run_demo.sh BUILD_DIR [demo arguments...]}
shift
sim="$build/vhub_sim/vhub-sim"
demo="$build/examples/demo"

# A listening unix socket shows in /proc/net/unix with the flag
# __SO_ACCEPTCON (00010000); abstract names are written with a leading '@'.
hub_listening() {
  awk '$4 == "00010000" && $8 == "@vhub.sock" { found = 1 }
       END { exit !found }' /proc/net/unix 2>/dev/null
}

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
  fi
}
trap stop_sim EXIT
trap 'stop_sim; exit 130' INT
trap 'stop_sim; exit 143' TERM

if hub_listening; then
  echo "A hub already listens on @vhub.sock: the demo uses it."
else
  echo "Starting vhub-sim on @vhub.sock."
  "$sim" &
  sim_pid=$!
  tries=0
  until hub_listening; do
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "vhub-sim did not start" >&2
      sim_pid=""
      exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "vhub-sim is not listening after 10 s" >&2
      exit 1
    fi
    sleep 0.1
  done
fi

"$demo" "$@"
status=$?
stop_sim
exit $status
