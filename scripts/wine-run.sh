#!/usr/bin/env bash
# Runs one Windows program of the build under wine: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# PREFIX is the build's private WINEPREFIX. The first call creates it and
# starts its wineserver (kept until `wineserver -k`); every wine process that
# this starts goes to /dev/null, because wine's background services inherit
# the descriptors of the process that started them and would hold a captured
# stdout open, hanging whoever waits for its end. Calls are serialised only
# while the prefix is being made.
set -euo pipefail

prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# No wine desktop window, no dialogs: tests have no display.
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.vexocua-ready" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null
  touch "$prefix/.vexocua-ready"
fi
# A wineserver that outlives every test (exit status 2: one runs already for
# this prefix). A new one gets its services started here, not by the program.
if wineserver -p >/dev/null 2>&1 </dev/null; then
  wineboot >/dev/null 2>&1 </dev/null || true
fi
flock -u 9
exec 9>&-

exec wine "$@"
