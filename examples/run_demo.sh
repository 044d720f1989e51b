#!/bin/sh
# Runs the demo against a hub: the one already listening on "@vhub.sock" if
# there is one, otherwise a vhub-sim started here and stopped at the end,
# also when the demo fails or the user interrupts it. With VORC_DEMO_PYTHON
# set to an interpreter, the demo is examples/demo.py, run by it; with
# VORC_DEMO_COMMAND set, that command (split at blanks) is run instead.
#
# Usage: run_demo.sh BUILD_DIR [demo arguments...]
set -u

build=${1:?usage: run_demo.sh BUILD_DIR [demo arguments...]}
shift
. "$(dirname "$0")/hub_control.sh"

sim_pid=""
trap stop_sim EXIT
trap 'stop_sim; exit 130' INT
trap 'stop_sim; exit 143' TERM

if hub_listening; then
  echo "A hub already listens on @vhub.sock: the demo uses it."
else
  echo "Starting vhub-sim on @vhub.sock."
  start_sim "$build/vhub_sim/vhub-sim" || exit 1
fi

if [ -n "${VORC_DEMO_COMMAND:-}" ]; then
  $VORC_DEMO_COMMAND "$@"
elif [ -n "${VORC_DEMO_PYTHON:-}" ]; then
  "$VORC_DEMO_PYTHON" "$(dirname "$0")/demo.py" "$@"
else
  "$build/examples/demo" "$@"
fi
status=$?
stop_sim
exit $status
