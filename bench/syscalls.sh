#!/bin/sh
# System calls per unary round trip and per streamed event of one side of
# client_bench, counted by strace over the client process and its threads;
# the hub (a child that runs test_hub) is left out. As root.
#
#   bench/syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS]
#
# As bench/callgrind.sh: two runs with N and 2N calls or events, the
# difference divided by N.
set -eu
build=build
case ${1:-} in ours | grpc) ;; *) build=${1:?usage: syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS]}; shift ;; esac
side=${1:?usage: syscalls.sh [BUILD_DIR] ours|grpc [CALLS EVENTS]}
calls=${2:-2000}
events=${3:-20000}
bench="$build/bench/client_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# syscalls BENCH_ARGS...: system calls of the client's threads. The hub is
# the process that execs test_hub; its threads are those it clones.
syscalls() {
  strace -f -o "$work/trace" \
    "$bench" --rounds 1 --warmup 0 --side "$side" "$@" >"$work/log" 2>&1 ||
    { cat "$work/log"; exit 1; }
  awk '
    / execve\(".*test_hub/ { hub[$1] = 1 }
    ($1 in hub) && /clone/ && / = [0-9]+$/ { hub[$NF] = 1 }
    ($1 in hub) || /^[0-9]+ +(\+\+\+|---)/ || /resumed>/ { next }
    { n++ }
    END { print n + 0 }' "$work/trace"
}

per() {  # per WHAT COUNT ONLY FLAG
  a=$(syscalls --only "$3" "$4" "$2")
  b=$(syscalls --only "$3" "$4" "$(($2 * 2))")
  hundredths=$(((b - a) * 100 / $2))
  printf '%s: %d.%02d system calls per %s (%d more)\n' "$side" \
    $((hundredths / 100)) $((hundredths % 100)) "$1" "$2"
}
per "unary round trip" "$calls" unary --calls
per "streamed event" "$events" stream --events
