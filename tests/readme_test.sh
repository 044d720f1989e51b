#!/bin/sh
# The first programs of README.md, exactly as it shows them: app.c built
# with the README's CMakeLists.txt and with its pkg-config line, and
# app.py, each against the build installed into a scratch prefix and run
# against the vhub-sim installed there; then each without a hub.
#
# The README marks what it shows: "<!-- file: NAME -->" before the code
# block of a file, "<!-- commands: NAME -->" before a block of shell
# commands (cmake, pkg-config, python), which run as written in a folder
# that holds the files. A block's last line runs the program; the lines
# before it build it.
#
# usage: readme_test.sh BUILD_DIR SOURCE_DIR PYTHON
# PYTHON is the python3 the build installs the package for; it is the
# `python3` the commands find. Runs in a network namespace of its own
# (private_network.sh); exits 77 (skipped) where it cannot have one.
set -u

. "$(dirname "$0")/private_network.sh"
enter_private_network "$0" "$@"

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
python=$3
work=$(mktemp -d)
sim_pid=""
. "$src/examples/hub_control.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH VORC_LIBRARY PYTHONPATH

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The marked blocks, into $work/readme/file/NAME and .../commands/NAME.
mkdir -p "$work/readme/file" "$work/readme/commands"
awk -v out_dir="$work/readme" '
  /^<!-- (file|commands): [^ ]+ -->$/ { kind = substr($2, 1, length($2) - 1); name = $3; next }
  name != "" && !inside && /^```/ { inside = 1; out = out_dir "/" kind "/" name; printf "" >out; next }
  inside && /^```/ { inside = 0; close(out); name = ""; next }
  inside { print >out }
' "$src/README.md"
for block in file/app.c file/CMakeLists.txt file/app.py \
  commands/cmake commands/pkg-config commands/python; do
  [ -s "$work/readme/$block" ] || {
    echo "FAILED: README.md shows no marked block $block"
    exit 1
  }
done

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
pc=$(find "$prefix" -name vorc.pc)
package=$(find "$prefix" -path '*/vorc/library_path')
[ -n "$pc" ] && [ -n "$package" ] && [ -x "$prefix/bin/vhub-sim" ] || {
  echo "FAILED: the install has no vorc.pc, Python package or bin/vhub-sim"
  find "$prefix" -maxdepth 3
  exit 1
}
# What a user who installed into this prefix sets (the README's commands
# themselves stay as they are), and `python3` is PYTHON.
mkdir "$work/shim"
ln -s "$(command -v "$python")" "$work/shim/python3"
export PATH="$work/shim:$PATH" CMAKE_PREFIX_PATH="$prefix" \
  PKG_CONFIG_PATH="$(dirname "$pc")" PYTHONPATH="$(dirname "$(dirname "$package")")"

# run_block NAME: copies the files into $work/NAME, runs the block's build
# lines there (stopping at the first that fails), then its last line, the
# program (kept as run.sh), with its output in $work/NAME/out and err;
# returns the program's exit status.
run_block() {
  dir="$work/$1"
  mkdir -p "$dir"
  cp "$work/readme/file/app.c" "$work/readme/file/CMakeLists.txt" \
    "$work/readme/file/app.py" "$dir"
  sed '$d' "$work/readme/commands/$1" >"$dir/build.sh"
  (cd "$dir" && sh -e build.sh) >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log"
    fail "the README's $1 build failed"
    return 1
  }
  tail -n 1 "$work/readme/commands/$1" >"$dir/run.sh"
  run_program "$1" >"$dir/out" 2>"$dir/err"
}

# run_program NAME: the block's last line, in $work/NAME.
run_program() {
  (cd "$work/$1" && sh run.sh)
}

start_sim "$prefix/bin/vhub-sim" --devices 3 >"$work/sim.log" 2>&1 || {
  cat "$work/sim.log"
  exit 1
}
printf 'Sim Tracker %s\n' 1 2 3 >"$work/expected"
for block in cmake pkg-config python; do
  run_block "$block"
  status=$?
  [ -f "$work/$block/run.sh" ] || continue # the build failed
  [ "$status" -eq 0 ] || fail "the README's $block program exited with $status: $(cat "$work/$block/err")"
  cmp -s "$work/expected" "$work/$block/out" ||
    fail "the README's $block program printed '$(cat "$work/$block/out")', not the three simulated devices"
done

# The C programs load the installed library by themselves.
for program in cmake/build/app pkg-config/app; do
  [ -x "$work/$program" ] || continue
  library=$(ldd "$work/$program" | awk '$1 ~ /^libvorc\.so/ { print $3 }')
  case "$library" in
  "$prefix"/*) ;;
  *) fail "$program loads libvorc from '$library', not from the prefix" ;;
  esac
done

# Without a hub: the failure the README describes, and exit status 1.
stop_sim
for block in cmake pkg-config python; do
  [ -f "$work/$block/run.sh" ] || continue
  run_program "$block" >"$work/nohub.out" 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "the README's $block program without a hub exited with $status"
  case $block in
  python) expected="GeneralError: transport error" ;;
  *) expected="connect to the hub on @vhub.sock failed: transport error" ;;
  esac
  grep -qF -- "$expected" "$work/nohub.out" ||
    fail "the README's $block program without a hub did not say '$expected': $(cat "$work/nohub.out")"
done

[ "$failures" -eq 0 ] || exit 1
echo "the README's first programs build and run as it shows them"
