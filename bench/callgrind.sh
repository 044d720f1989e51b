#!/bin/sh
# Instructions per unary round trip and per streamed event of one side of
# client_bench, counted by callgrind over the whole client process (every
# thread; the hub is another process and is not counted). As root.
#
#   bench/callgrind.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]
#
# Each figure comes from two runs with different counts (N and 2N): the
# difference in instructions divided by the difference in calls or events,
# so start-up, connecting and the hub's setup cancel out.
set -eu
build=build
case ${1:-} in ours | grpc) ;; *) build=${1:?usage: callgrind.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]}; shift ;; esac
side=${1:?usage: callgrind.sh [BUILD_DIR] ours|grpc [CALLS EVENTS [BENCH_ARGS...]]}
calls=${2:-2000}
events=${3:-20000}
shift $(($# < 3 ? $# : 3))
extra="$*"  # passed on to client_bench, e.g. --event-work-ns 20000
bench="$build/bench/client_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions BENCH_ARGS...: the client's total instruction count.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" \
    "$bench" --rounds 1 --warmup 0 --side "$side" "$@" $extra >"$work/log" 2>&1 ||
    { cat "$work/log"; exit 1; }
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/out"
}

per() {  # per WHAT COUNT ONLY FLAG (plus $extra)
  a=$(instructions --only "$3" "$4" "$2")
  b=$(instructions --only "$3" "$4" "$(($2 * 2))")
  echo "$side: $(((b - a) / $2)) instructions per $1 ($2 more)"
}
per "unary round trip" "$calls" unary --calls
per "streamed event" "$events" stream --events
