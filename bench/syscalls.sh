#!/bin/sh
# System calls per unary round trip and per streamed event of one side of
# client_bench, counted over the client process and its threads; the hub
# (a child that runs test_hub) is left out. As root. Counted by perf's
# system-call tracepoint, which leaves the timing of both processes almost
# as it is; without perf, by strace, which slows every system call (the
# hub's too) and so shifts who waits for whom.
#
#   bench/syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]
#
# As bench/callgrind.sh: two runs with N and 2N calls or events, the
# difference divided by N.
set -eu
build=build
case ${1:-} in ours | grpc) ;; *) build=${1:?usage: syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]}; shift ;; esac
side=${1:?usage: syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]}
calls=${2:-2000}
events=${3:-20000}
shift $(($# < 3 ? $# : 3))
extra="$*"  # passed on to client_bench, e.g. --event-work-ns 20000
bench="$build/bench/client_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# syscalls BENCH_ARGS...: system calls of the client's threads.
syscalls() {
  if command -v perf >/dev/null 2>&1; then
    # Every process's calls are recorded; the client is the first process.
    perf record -q -e raw_syscalls:sys_enter -o "$work/perf.data" -- \
      "$bench" --rounds 1 --warmup 0 --side "$side" "$@" $extra >"$work/log" 2>&1 ||
      { cat "$work/log"; exit 1; }
    perf script -i "$work/perf.data" -F pid 2>/dev/null |
      awk 'NR == 1 { client = $1 } $1 == client { n++ } END { print n + 0 }'
    return
  fi
  # The hub is the process that execs test_hub; its threads are those it
  # clones.
  strace -f -o "$work/trace" \
    "$bench" --rounds 1 --warmup 0 --side "$side" "$@" $extra >"$work/log" 2>&1 ||
    { cat "$work/log"; exit 1; }
  awk '
    / execve\(".*test_hub/ { hub[$1] = 1 }
    ($1 in hub) && /clone/ && / = [0-9]+$/ { hub[$NF] = 1 }
    ($1 in hub) || /^[0-9]+ +(\+\+\+|---)/ || /resumed>/ { next }
    { n++ }
    END { print n + 0 }' "$work/trace"
}

per() {  # per WHAT COUNT ONLY FLAG (plus $extra)
  a=$(syscalls --only "$3" "$4" "$2")
  b=$(syscalls --only "$3" "$4" "$(($2 * 2))")
  awk -v a="$a" -v b="$b" -v n="$2" -v side="$side" -v what="$1" 'BEGIN {
    printf "%s: %.2f system calls per %s (%d more)\n", side, (b - a) / n, what, n }'
}
per "unary round trip" "$calls" unary --calls
per "streamed event" "$events" stream --events
