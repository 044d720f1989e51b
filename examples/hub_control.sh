# Shell functions to run vhub-sim around a program, for run_demo.sh and the
# demo test; source this file. The simulator's process id is in $sim_pid
# while it runs.

# Whether a hub listens on "@vhub.sock" in this network namespace: a
# listening unix socket shows in /proc/net/unix with the flag
# __SO_ACCEPTCON (00010000); abstract names are written with a leading '@'.
hub_listening() {
  awk '$4 == "00010000" && $8 == "@vhub.sock" { found = 1 }
       END { exit !found }' /proc/net/unix 2>/dev/null
}

# start_sim COMMAND...: starts the simulator in the background and waits
# up to 10 s until it listens. Returns 1, with a message, if it does not.
start_sim() {
  "$@" &
  sim_pid=$!
  tries=0
  until hub_listening; do
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "vhub-sim did not start" >&2
      sim_pid=""
      return 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "vhub-sim is not listening on @vhub.sock after 10 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Stops the simulator, if this shell started one, and waits for its end.
stop_sim() {
  if [ -n "${sim_pid:-}" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
  fi
}
