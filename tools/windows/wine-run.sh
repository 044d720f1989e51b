#!/usr/bin/env bash
# Run a Windows program under wine with a private, headless, quiet prefix; creates the prefix on
# first use (serialized with flock, so parallel `ctest -j` is safe) and keeps one wineserver up.
# Used as CMAKE_CROSSCOMPILING_EMULATOR by mingw-w64-x86_64.cmake, so ctest runs tests through it.
#   wine-run.sh PROGRAM.exe [ARGS...]
# Env: WINEPREFIX (default ${TMPDIR:-/tmp}/wineprefix-$USER-x64); WINEDEBUG defaults to -all.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/wineprefix-$(id -un)-x64}
export WINEDEBUG=${WINEDEBUG:--all}                  # also silences the wrapper's wine32 nag
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}   # no Mono/Gecko install prompts
unset DISPLAY                                          # console programs only, no X server
mkdir -p "$(dirname "$WINEPREFIX")"
if [[ ! -f $WINEPREFIX/.prefix-ready ]]; then
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.prefix-ready ]]; then
      wine wineboot -i >/dev/null 2>&1 9>&-   # ~6 s, once per prefix
      # Wait for that (non-persistent) wineserver to exit: only then are system.reg/user.reg
      # written. (A persistent server writes them late, so they are no "prefix ready" marker.)
      timeout 30 wineserver -w || true
      touch "$WINEPREFIX/.prefix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Keep a wineserver up between runs (until 60 s after its last client): later starts take
# ~0.07 s instead of ~0.9 s. It daemonizes with stdio on /dev/null. A new server's first program
# also starts the prefix's system processes (services.exe, explorer.exe, ...), which inherit that
# program's stdio and keep it open until the server exits: a caller reading its output through a
# pipe (ctest, `| tail`) would wait a minute for the end. So a new server gets them started by a
# wineboot with no stdio of ours, before any program runs (serialized with the prefix lock).
(
  flock 9
  # 9>&-: the lock must not live on in the daemons.
  if wineserver -p60 2>/dev/null 9>&-; then   # 0: started here; 2: one is already running
    wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
